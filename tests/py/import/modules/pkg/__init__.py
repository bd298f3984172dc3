print("pkg runs")
PKG = "pkg"
