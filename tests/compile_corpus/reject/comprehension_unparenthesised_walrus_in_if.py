x = [i for i in range(3) if i := 1]
