-- Micro-benchmark dict set: bench/run times N repetitions.
local N = 5000000
local d = {}
for i = 1, N do d[i & 63] = i end
