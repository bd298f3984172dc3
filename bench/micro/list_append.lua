-- Micro-benchmark list append: bench/run times N repetitions.
local N = 5000000
for i = 1, N // 1000 do
  local a = {}
  for j = 1, 1000 do a[#a + 1] = j end
end
