# An inventory of products with properties, comparisons and sorting by key.


class Product:
    def __init__(self, sku, name, price_cents, quantity=0, tags=()):
        self.sku = sku
        self.name = name
        self._price = price_cents
        self.quantity = quantity
        self.tags = set(tags)

    @property
    def price(self):
        return self._price

    @price.setter
    def price(self, cents):
        if not isinstance(cents, int) or cents < 0:
            raise ValueError("bad price for %s: %r" % (self.sku, cents))
        self._price = cents

    @property
    def value(self):
        return self._price * self.quantity

    def __repr__(self):
        return "Product(%r, %r, %d, %d)" % (self.sku, self.name, self._price, self.quantity)

    def __str__(self):
        return "%-6s %-14s %4d.%02d x%3d" % (self.sku, self.name, self._price // 100, self._price % 100, self.quantity)

    def __eq__(self, other):
        if not isinstance(other, Product):
            return NotImplemented
        return self.sku == other.sku

    def __lt__(self, other):
        return (self.name, self.sku) < (other.name, other.sku)

    def __hash__(self):
        return hash(self.sku)


class Inventory:
    def __init__(self):
        self._items = {}

    def add(self, product):
        if product.sku in self._items:
            self._items[product.sku].quantity += product.quantity
        else:
            self._items[product.sku] = product

    def remove(self, sku, count):
        p = self._items[sku]
        if count > p.quantity:
            raise ValueError("only %d of %s left" % (p.quantity, sku))
        p.quantity -= count
        if p.quantity == 0:
            del self._items[sku]
        return p

    def __len__(self):
        return len(self._items)

    def __contains__(self, sku):
        return sku in self._items

    def __iter__(self):
        return iter(sorted(self._items.values()))

    def __getitem__(self, sku):
        return self._items[sku]

    def total_value(self):
        return sum(p.value for p in self._items.values())

    def by_tag(self):
        tags = {}
        for p in self:
            for t in p.tags:
                tags.setdefault(t, []).append(p.sku)
        return {t: sorted(v) for t, v in tags.items()}


inv = Inventory()
for args in [
    ("A100", "widget", 250, 40, ["metal", "small"]),
    ("A101", "gadget", 1999, 5, ["electronic"]),
    ("B200", "sprocket", 75, 300, ["metal"]),
    ("B201", "gizmo", 4500, 2, ["electronic", "fragile"]),
    ("C300", "doohickey", 120, 0, []),
    ("C301", "widget", 260, 10, ["metal", "large"]),
]:
    sku, name, price, qty, tags = args
    inv.add(Product(sku, name, price, qty, tags))
inv.add(Product("A100", "widget", 250, 10))

print(len(inv), "products;", "B200" in inv, "Z999" in inv)
for p in inv:
    print(p)
print("total value: %.2f" % (inv.total_value() / 100))

print("by price:", [p.sku for p in sorted(inv, key=lambda p: (p.price, p.sku))])
print("by value desc:", [(p.sku, p.value) for p in sorted(inv, key=lambda p: (-p.value, p.sku))])
print("cheapest:", min(inv, key=lambda p: p.price).sku, "dearest:", max(inv, key=lambda p: p.price).sku)
print("out of stock:", [p.sku for p in inv if not p.quantity])
print("tags:", sorted(inv.by_tag().items()))

print(inv["A100"] == Product("A100", "other", 1), inv["A100"] == inv["C301"], inv["A100"] != "A100")
print(inv["A101"] < inv["B201"], sorted([inv["B200"], inv["A100"], inv["C301"]]))
print(len({inv["A100"], Product("A100", "copy", 0), inv["B200"]}))

try:
    inv["A101"].price = -3
except ValueError as e:
    print(e)
try:
    inv["A101"].price = 9.99
except ValueError as e:
    print(e)
inv["A101"].price = 1799
print(repr(inv["A101"]))

print(inv.remove("B201", 2).name, "removed;", "B201" in inv, len(inv))
try:
    inv.remove("A101", 50)
except ValueError as e:
    print("ValueError:", e)
try:
    inv.remove("Q1", 1)
except KeyError as e:
    print("KeyError:", e.args)

restock = {p.sku: 50 - p.quantity for p in inv if p.quantity < 50}
print("restock:", sorted(restock.items()))
summary = "; ".join("{}={}".format(p.sku, p.quantity) for p in inv)
print(summary)
