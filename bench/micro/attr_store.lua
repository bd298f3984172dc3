-- Micro-benchmark attr store: bench/run times N repetitions.
local N = 5000000
local c = {x = 1}
for i = 1, N do c.x = i end
