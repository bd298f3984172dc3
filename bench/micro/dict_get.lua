-- Micro-benchmark dict get: bench/run times N repetitions.
local N = 5000000
local d = {}
for k = 0, 63 do d[k] = k end
local y
for i = 1, N do y = d[i & 63] end
