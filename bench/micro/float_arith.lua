-- Micro-benchmark float arith: bench/run times N repetitions.
local N = 5000000
local x, y, z = 1.5, 0.25, 0.0
for i = 1, N do z = x * y + z end
