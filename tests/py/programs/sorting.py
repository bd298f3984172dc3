# Several classic sorting algorithms checked against each other and sorted().


def bubble_sort(items):
    a = list(items)
    n = len(a)
    swaps = 0
    for i in range(n):
        swapped = False
        for j in range(n - 1 - i):
            if a[j] > a[j + 1]:
                a[j], a[j + 1] = a[j + 1], a[j]
                swaps += 1
                swapped = True
        if not swapped:
            break
    return a, swaps


def insertion_sort(items):
    a = list(items)
    for i in range(1, len(a)):
        key = a[i]
        j = i - 1
        while j >= 0 and a[j] > key:
            a[j + 1] = a[j]
            j -= 1
        a[j + 1] = key
    return a


def merge_sort(items):
    if len(items) <= 1:
        return list(items)
    mid = len(items) // 2
    left = merge_sort(items[:mid])
    right = merge_sort(items[mid:])
    merged = []
    i = j = 0
    while i < len(left) and j < len(right):
        if left[i] <= right[j]:
            merged.append(left[i])
            i += 1
        else:
            merged.append(right[j])
            j += 1
    merged.extend(left[i:])
    merged.extend(right[j:])
    return merged


def quick_sort(items):
    if len(items) < 2:
        return list(items)
    pivot = items[len(items) // 2]
    less = [x for x in items if x < pivot]
    equal = [x for x in items if x == pivot]
    greater = [x for x in items if x > pivot]
    return quick_sort(less) + equal + quick_sort(greater)


def heapify(a, n, i):
    while True:
        largest = i
        l, r = 2 * i + 1, 2 * i + 2
        if l < n and a[l] > a[largest]:
            largest = l
        if r < n and a[r] > a[largest]:
            largest = r
        if largest == i:
            return
        a[i], a[largest] = a[largest], a[i]
        i = largest


def heap_sort(items):
    a = list(items)
    n = len(a)
    for i in range(n // 2 - 1, -1, -1):
        heapify(a, n, i)
    for end in range(n - 1, 0, -1):
        a[0], a[end] = a[end], a[0]
        heapify(a, end, 0)
    return a


def counting_sort(items, top):
    counts = [0] * (top + 1)
    for x in items:
        counts[x] += 1
    out = []
    for value, c in enumerate(counts):
        out.extend([value] * c)
    return out


def lcg(seed):
    state = seed
    while True:
        state = (state * 1103515245 + 12345) % 2147483648
        yield state


gen = lcg(42)
data = [next(gen) % 100 for _ in range(40)]
print("data:", data)

expected = sorted(data)
bubbled, swaps = bubble_sort(data)
results = {
    "bubble": bubbled,
    "insertion": insertion_sort(data),
    "merge": merge_sort(data),
    "quick": quick_sort(data),
    "heap": heap_sort(data),
    "counting": counting_sort(data, 99),
}
for name in sorted(results):
    print("%-10s %s" % (name, "ok" if results[name] == expected else "WRONG"))
print("bubble swaps:", swaps)
print("sorted:", expected)
print("descending head:", sorted(data, reverse=True)[:8])

words = "pear Apple fig banana cherry date Elderberry grape".split()
print(sorted(words))
print(sorted(words, key=str.lower))
print(sorted(words, key=lambda w: (len(w), w)))
print(merge_sort(words) == sorted(words))

for case in ([], [1], [2, 1], [3, 3, 3], list(range(10, 0, -1))):
    print(case, "->", heap_sort(case), quick_sort(case) == sorted(case))
