-- Micro-benchmark raise catch: bench/run times N repetitions.
local N = 500000
local function f() error("v") end
for i = 1, N do pcall(f) end
