# Binary search and graph searches over a dict-of-lists graph.
from collections import deque


def binary_search(a, target):
    lo, hi = 0, len(a) - 1
    steps = 0
    while lo <= hi:
        steps += 1
        mid = (lo + hi) // 2
        if a[mid] == target:
            return mid, steps
        if a[mid] < target:
            lo = mid + 1
        else:
            hi = mid - 1
    return -1, steps


def lower_bound(a, target):
    lo, hi = 0, len(a)
    while lo < hi:
        mid = (lo + hi) // 2
        if a[mid] < target:
            lo = mid + 1
        else:
            hi = mid
    return lo


squares = [i * i for i in range(50)]
for t in (0, 1, 49, 50, 2401, 2500, -3):
    print("search", t, binary_search(squares, t), "lower_bound", lower_bound(squares, t))

graph = {
    "A": ["B", "C"],
    "B": ["D", "E"],
    "C": ["F"],
    "D": [],
    "E": ["F", "G"],
    "F": ["H"],
    "G": ["H"],
    "H": [],
    "X": ["Y"],
    "Y": ["X"],
}


def bfs(start):
    seen = {start}
    order = []
    dist = {start: 0}
    q = deque((), 32)
    q.append(start)
    while q:
        node = q.popleft()
        order.append(node)
        for nxt in graph[node]:
            if nxt not in seen:
                seen.add(nxt)
                dist[nxt] = dist[node] + 1
                q.append(nxt)
    return order, dist


def dfs(node, seen=None, order=None):
    if seen is None:
        seen, order = set(), []
    seen.add(node)
    order.append(node)
    for nxt in graph[node]:
        if nxt not in seen:
            dfs(nxt, seen, order)
    return order


def dfs_iterative(start):
    stack = [start]
    seen = set()
    order = []
    while stack:
        node = stack.pop()
        if node in seen:
            continue
        seen.add(node)
        order.append(node)
        for nxt in reversed(graph[node]):
            if nxt not in seen:
                stack.append(nxt)
    return order


def shortest_path(start, goal):
    prev = {start: None}
    q = deque([start], 32)
    while q:
        node = q.popleft()
        if node == goal:
            path = []
            while node is not None:
                path.append(node)
                node = prev[node]
            return path[::-1]
        for nxt in graph[node]:
            if nxt not in prev:
                prev[nxt] = node
                q.append(nxt)
    return None


def topo_sort():
    indeg = {n: 0 for n in graph}
    for n in graph:
        for m in graph[n]:
            indeg[m] += 1
    ready = sorted(n for n in graph if indeg[n] == 0)
    out = []
    while ready:
        n = ready.pop(0)
        out.append(n)
        for m in graph[n]:
            indeg[m] -= 1
            if indeg[m] == 0:
                ready.append(m)
                ready.sort()
    return out


order, dist = bfs("A")
print("bfs", order)
print("dist", sorted(dist.items()))
print("dfs", dfs("A"))
print("dfs iterative", dfs_iterative("A"))
print("path A->H", shortest_path("A", "H"))
print("path A->X", shortest_path("A", "X"))
print("path X->Y", shortest_path("X", "Y"))
print("topological (acyclic part):", topo_sort())
reach = {n: len(dfs(n)) for n in graph}
print("reachable counts", [(n, reach[n]) for n in sorted(reach)])
