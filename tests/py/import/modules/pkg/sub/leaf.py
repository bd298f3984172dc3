print("pkg.sub.leaf runs")
NAME = "leaf"
