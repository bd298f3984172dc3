# A grade book: comprehensions, unpacking, keyword-only arguments, slicing and sets.

RAW = """\
name,math,physics,chemistry,literature,history
alice,92,88,79,95,90
bob,67,72,58,81,75
carol,85,91,94,70,66
dave,45,60,52,88,92
erin,78,83,88,79,85
frank,99,97,91,62,58
grace,71,64,69,93,97
"""

header, *rows = RAW.splitlines()
_, *subjects = header.split(",")
students = {name: dict(zip(subjects, map(int, marks))) for name, *marks in (r.split(",") for r in rows)}
print(subjects)
print(len(students), "students;", "first:", rows[0].split(",")[0], "last:", rows[-1][:rows[-1].index(",")])


def average(values, *, digits=1):
    values = list(values)
    return round(sum(values) / len(values), digits) if values else None


def letter(score, *, scale=((90, "A"), (80, "B"), (70, "C"), (60, "D"))):
    for threshold, grade in scale:
        if score >= threshold:
            return grade
    return "F"


averages = {name: average(marks.values()) for name, marks in students.items()}
for name in sorted(averages, key=lambda n: (-averages[n], n)):
    marks = students[name]
    grades = "".join(letter(marks[s]) for s in subjects)
    print("%-6s %5.1f %s %s" % (name, averages[name], grades, "*" if 0 < min(marks.values()) < 60 else ""))

print()
print("%-11s %5s %4s %4s  %s" % ("subject", "mean", "min", "max", "top"))
for s in subjects:
    scores = [(students[n][s], n) for n in students]
    best_score, best = max(scores)
    print("%-11s %5.1f %4d %4d  %s" % (s, average(v for v, _ in scores), min(scores)[0], best_score, best))

by_grade = {}
for name, marks in students.items():
    for s, v in marks.items():
        by_grade.setdefault(letter(v), set()).add(name)
print()
for g in sorted(by_grade):
    print(g, sorted(by_grade[g]))
honours = {n for n, m in students.items() if all(v >= 70 for v in m.values())}
struggling = {n for n, m in students.items() if any(v < 60 for v in m.values())}
print("honours:", sorted(honours), "struggling:", sorted(struggling), "both:", honours & struggling)
print("neither:", sorted(set(students) - honours - struggling), "either:", len(honours | struggling))
science = {"math", "physics", "chemistry"}
humanities = set(subjects) - science
strong = {n: ("science" if average(students[n][s] for s in science) > average(students[n][s] for s in humanities) else "humanities")
          for n in students}
print("leaning:", sorted(strong.items()))
pairs = [(a, b) for a in sorted(students) for b in sorted(students) if a < b and letter(averages[a]) == letter(averages[b])]
print("same average letter:", pairs)
matrix = [[students[n][s] for s in subjects] for n in sorted(students)]
transposed = [list(col) for col in zip(*matrix)]
print("column sums:", [sum(c) for c in transposed], "diagonal:", [matrix[i][i] for i in range(len(subjects))])
flat = sorted(v for row in matrix for v in row)
print("median mark:", flat[len(flat) // 2], "top five:", flat[-5:][::-1], "every 7th:", flat[::7])
counts = {g: sum(1 for v in flat if letter(v) == g) for g in "ABCDF"}
print("histogram:")
for g in "ABCDF":
    print(" ", g, "%-20s" % ("=" * counts[g]), counts[g])

ranking = sorted(students, key=averages.get, reverse=True)
first, second, *others, last = ranking
print("podium:", first, second, "| rest:", others, "| last:", last)
if (spread := max(averages.values()) - min(averages.values())) > 10:
    print("spread of averages: %.1f" % spread)
curve = 5
curved = {n: {s: min(100, v + curve) for s, v in m.items()} for n, m in students.items()}
print("curved dave:", [curved["dave"][s] for s in subjects], "frank math capped:", curved["frank"]["math"])
lst = list(range(10))
lst[2:5] = ["a", "b"]
del lst[-2:]
lst[-1:] = [0, 0]
print(lst, lst[::-2], "".join(reversed("gradebook")), "gradebook"[-4:], "gradebook"[1:-1])
print(60 <= averages["bob"] < 80, 0 < averages["dave"] <= 50 or "no", [letter(v) for v in (100, 90, 89.9, 60, 59)])
