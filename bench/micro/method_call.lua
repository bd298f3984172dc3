-- Micro-benchmark method call: bench/run times N repetitions.
local N = 5000000
local C = {}
C.__index = C
function C:m(x) return x end
local c = setmetatable({}, C)
for i = 1, N do c:m(i) end
