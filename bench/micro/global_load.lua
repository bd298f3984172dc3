-- Micro-benchmark global load: bench/run times N repetitions.
local N = 5000000
G = 1
local y
for i = 1, N do y = G end
