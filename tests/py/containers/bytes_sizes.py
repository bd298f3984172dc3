# A byte count too large for memory or for a machine word is a size error,
# not an attempt to iterate the integer.
for make in (bytes, bytearray):
    for n in (10**10, 2**31 - 1, 2**30, 2**40):
        try:
            make(n)
            print("made", n)
        except (OverflowError, MemoryError) as e:
            print(make.__name__, n, type(e).__name__)
    try:
        make(-2**40)
    except ValueError:
        print("ValueError")
    print(make(3), make(0))
