WHICH = "both.py"
