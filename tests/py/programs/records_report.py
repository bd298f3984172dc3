# Named-tuple records grouped and reported as formatted tables.
from collections import namedtuple, OrderedDict

Employee = namedtuple("Employee", ["name", "dept", "salary", "year"])
Sale = namedtuple("Sale", "region product units price")

staff = [
    Employee("Ada", "eng", 125000, 2015),
    Employee("Grace", "eng", 142000, 2011),
    Employee("Linus", "ops", 98000, 2019),
    Employee("Barbara", "research", 150500, 2009),
    Employee("Ken", "ops", 87000, 2021),
    Employee("Dennis", "eng", 133000, 2013),
    Employee("Margaret", "research", 161000, 2007),
    Employee("Tim", "sales", 76000, 2022),
]

print(staff[0], staff[0].name, staff[0][2], len(staff[0]))
print(Employee(name="Zed", dept="x", salary=1, year=2000) == Employee("Zed", "x", 1, 2000))
name, dept, salary, year = staff[1]
print(name, dept, salary, year, staff[1].index(2011), staff[2].count("ops"))
try:
    staff[0].salary = 0
except AttributeError:
    print("records are read-only")

departments = {}
for e in staff:
    departments.setdefault(e.dept, []).append(e)

header = "{:<10}|{:>6}|{:>12}|{:>12}|{:>8}".format("dept", "people", "total", "average", "senior")
print(header)
print("-" * len(header))
grand = 0
for dept in sorted(departments):
    members = departments[dept]
    total = sum(e.salary for e in members)
    grand += total
    senior = min(members, key=lambda e: e.year)
    print("{:<10}|{:>6}|{:>12,}|{:>12.1f}|{:>8}".format(dept, len(members), total, total / len(members), senior.name))
print("-" * len(header))
print("{:<10}|{:>6}|{:>12,}|".format("all", len(staff), grand))

print()
print("%-9s %6s %s" % ("name", "years", "bar"))
for e in sorted(staff, key=lambda e: (e.year, e.name)):
    years = 2024 - e.year
    print("%-9s %6d %s" % (e.name, years, "#" * years))

ranked = sorted(staff, key=lambda e: -e.salary)
print()
for rank, e in enumerate(ranked[:3], 1):
    print(f"{rank}. {e.name:<9} {e.salary:>9,d} {e.dept!r:>12}")
print(f"median salary: {sorted(e.salary for e in staff)[len(staff) // 2]:_}")

sales = [
    Sale("north", "widget", 12, 2.5),
    Sale("south", "widget", 7, 2.5),
    Sale("north", "gadget", 3, 10.0),
    Sale("east", "widget", 20, 2.25),
    Sale("south", "gizmo", 1, 99.0),
    Sale("east", "gadget", 6, 9.5),
    Sale("north", "gizmo", 2, 95.0),
]
products = sorted({s.product for s in sales})
regions = OrderedDict()
for s in sales:
    regions.setdefault(s.region, {})
    row = regions[s.region]
    row[s.product] = row.get(s.product, 0) + s.units * s.price

print()
print("region  " + "".join("%10s" % p for p in products) + "%10s" % "total")
for region, row in regions.items():
    cells = "".join("%10.2f" % row.get(p, 0) for p in products)
    print("%-8s%s%10.2f" % (region, cells, sum(row.values())))
print("regions in first-seen order:", list(regions))
regions.move_to_end("north")
print("after move_to_end:", list(regions.keys()))
by_product = {p: sum(s.units for s in sales if s.product == p) for p in products}
print("units:", sorted(by_product.items()), "best:", max(by_product, key=by_product.get))
print("{0:>8}|{0:<8}|{0:^8}|{1:+d}|{2:08.3f}|{3:>6.1%}".format("x", 5, 3.14159, 0.256))
