# Dynamic programming: LCS, edit distance, knapsack, coin change, LIS.


def lcs(a, b):
    n, m = len(a), len(b)
    table = [[0] * (m + 1) for _ in range(n + 1)]
    for i in range(1, n + 1):
        for j in range(1, m + 1):
            if a[i - 1] == b[j - 1]:
                table[i][j] = table[i - 1][j - 1] + 1
            else:
                table[i][j] = max(table[i - 1][j], table[i][j - 1])
    # Walk back to recover one longest subsequence.
    out = []
    i, j = n, m
    while i and j:
        if a[i - 1] == b[j - 1]:
            out.append(a[i - 1])
            i -= 1
            j -= 1
        elif table[i - 1][j] >= table[i][j - 1]:
            i -= 1
        else:
            j -= 1
    return table[n][m], "".join(reversed(out))


def edit_distance(a, b):
    prev = list(range(len(b) + 1))
    for i, ca in enumerate(a, 1):
        cur = [i]
        for j, cb in enumerate(b, 1):
            cost = 0 if ca == cb else 1
            cur.append(min(prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost))
        prev = cur
    return prev[-1]


def knapsack(items, capacity):
    best = [[0] * (capacity + 1) for _ in range(len(items) + 1)]
    for i, (name, weight, value) in enumerate(items, 1):
        for c in range(capacity + 1):
            best[i][c] = best[i - 1][c]
            if weight <= c and best[i - 1][c - weight] + value > best[i][c]:
                best[i][c] = best[i - 1][c - weight] + value
    chosen = []
    c = capacity
    for i in range(len(items), 0, -1):
        if best[i][c] != best[i - 1][c]:
            name, weight, value = items[i - 1]
            chosen.append(name)
            c -= weight
    return best[-1][capacity], sorted(chosen)


def coin_change(coins, amount):
    ways = [1] + [0] * amount
    fewest = [0] + [None] * amount
    for coin in coins:
        for v in range(coin, amount + 1):
            ways[v] += ways[v - coin]
    for v in range(1, amount + 1):
        for coin in coins:
            if coin <= v and fewest[v - coin] is not None:
                candidate = fewest[v - coin] + 1
                if fewest[v] is None or candidate < fewest[v]:
                    fewest[v] = candidate
    return ways[amount], fewest[amount]


def longest_increasing(seq):
    if not seq:
        return []
    length = [1] * len(seq)
    parent = [-1] * len(seq)
    for i in range(len(seq)):
        for j in range(i):
            if seq[j] < seq[i] and length[j] + 1 > length[i]:
                length[i] = length[j] + 1
                parent[i] = j
    k = max(range(len(seq)), key=lambda i: length[i])
    out = []
    while k != -1:
        out.append(seq[k])
        k = parent[k]
    return out[::-1]


memo = {}


def partitions(n, largest):
    if n == 0:
        return 1
    if n < 0 or largest == 0:
        return 0
    key = (n, largest)
    if key not in memo:
        memo[key] = partitions(n - largest, largest) + partitions(n, largest - 1)
    return memo[key]


for a, b in [("ABCBDAB", "BDCABA"), ("kitten", "sitting"), ("", "abc"), ("dynamic", "programming")]:
    length, seq = lcs(a, b)
    print("lcs(%r, %r) = %d %r; edit distance %d" % (a, b, length, seq, edit_distance(a, b)))

items = [("map", 9, 150), ("compass", 13, 35), ("water", 153, 200), ("sandwich", 50, 160),
         ("glucose", 15, 60), ("tin", 68, 45), ("banana", 27, 60), ("apple", 39, 40)]
for cap in (0, 50, 100, 200):
    print("knapsack", cap, knapsack(items, cap))

for coins, amount in [([1, 2, 5], 11), ([2], 3), ([1, 5, 10, 25], 63), ([3, 7], 1)]:
    print("coins", coins, amount, "->", coin_change(coins, amount))

print("lis", longest_increasing([10, 9, 2, 5, 3, 7, 101, 18, 4, 19]))
print("lis", longest_increasing([]))
print("partitions", [partitions(n, n) for n in range(1, 16)])
print("memo entries", len(memo))
