print("broken runs")
PARTIAL = 1
raise ValueError("boom")
