print("printed inside a module")
