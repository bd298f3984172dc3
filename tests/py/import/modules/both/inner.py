INNER = "from the directory"
