-- Micro-benchmark for range: bench/run times N repetitions.
local N = 5000000
for i = 1, N do end
