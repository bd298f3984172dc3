-- Micro-benchmark attr load: bench/run times N repetitions.
local N = 5000000
local c = {x = 1}
local y
for i = 1, N do y = c.x end
