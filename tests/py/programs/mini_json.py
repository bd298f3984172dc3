# A small JSON encoder and decoder written from scratch, checked by round trips.


class JSONError(ValueError):
    pass


def encode(value, indent=None, _level=0):
    if value is None:
        return "null"
    if value is True:
        return "true"
    if value is False:
        return "false"
    if isinstance(value, int):
        return str(value)
    if isinstance(value, float):
        return repr(value)
    if isinstance(value, str):
        return quote(value)
    if isinstance(value, (list, tuple)):
        items = [encode(v, indent, _level + 1) for v in value]
        return wrap("[", "]", items, indent, _level)
    if isinstance(value, dict):
        items = []
        for k in sorted(value):
            if not isinstance(k, str):
                raise JSONError("keys must be str, not %s" % type(k).__name__)
            items.append(quote(k) + ": " + encode(value[k], indent, _level + 1))
        return wrap("{", "}", items, indent, _level)
    raise JSONError("cannot encode %s" % type(value).__name__)


def wrap(opening, closing, items, indent, level):
    if not items:
        return opening + closing
    if indent is None:
        return opening + ", ".join(items) + closing
    pad = " " * (indent * (level + 1))
    return opening + "\n" + ",\n".join(pad + item for item in items) + "\n" + " " * (indent * level) + closing


ESCAPES = {'"': '\\"', "\\": "\\\\", "\n": "\\n", "\t": "\\t", "\r": "\\r", "\b": "\\b", "\f": "\\f"}


def quote(s):
    out = ['"']
    for ch in s:
        if ch in ESCAPES:
            out.append(ESCAPES[ch])
        elif ord(ch) < 0x20:
            out.append("\\u%04x" % ord(ch))
        else:
            out.append(ch)
    out.append('"')
    return "".join(out)


class Decoder:
    def __init__(self, text):
        self.text = text
        self.pos = 0

    def error(self, what):
        raise JSONError("%s at position %d" % (what, self.pos))

    def skip(self):
        while self.pos < len(self.text) and self.text[self.pos] in " \t\r\n":
            self.pos += 1

    def expect(self, ch):
        self.skip()
        if self.text[self.pos:self.pos + 1] != ch:
            self.error("expected %r" % ch)
        self.pos += 1

    def value(self):
        self.skip()
        if self.pos >= len(self.text):
            self.error("unexpected end")
        ch = self.text[self.pos]
        if ch == "{":
            return self.obj()
        if ch == "[":
            return self.array()
        if ch == '"':
            return self.string()
        for word, result in (("true", True), ("false", False), ("null", None)):
            if self.text.startswith(word, self.pos):
                self.pos += len(word)
                return result
        return self.number()

    def obj(self):
        self.expect("{")
        result = {}
        self.skip()
        if self.text[self.pos] == "}":
            self.pos += 1
            return result
        while True:
            self.skip()
            key = self.string()
            self.expect(":")
            result[key] = self.value()
            self.skip()
            if self.text[self.pos:self.pos + 1] == ",":
                self.pos += 1
                continue
            self.expect("}")
            return result

    def array(self):
        self.expect("[")
        result = []
        self.skip()
        if self.text[self.pos] == "]":
            self.pos += 1
            return result
        while True:
            result.append(self.value())
            self.skip()
            if self.text[self.pos:self.pos + 1] == ",":
                self.pos += 1
                continue
            self.expect("]")
            return result

    def string(self):
        if self.text[self.pos:self.pos + 1] != '"':
            self.error("expected string")
        self.pos += 1
        out = []
        while True:
            if self.pos >= len(self.text):
                self.error("unterminated string")
            ch = self.text[self.pos]
            self.pos += 1
            if ch == '"':
                return "".join(out)
            if ch == "\\":
                esc = self.text[self.pos]
                self.pos += 1
                if esc == "u":
                    out.append(chr(int(self.text[self.pos:self.pos + 4], 16)))
                    self.pos += 4
                else:
                    out.append({"n": "\n", "t": "\t", "r": "\r", "b": "\b", "f": "\f"}.get(esc, esc))
            else:
                out.append(ch)

    def number(self):
        start = self.pos
        while self.pos < len(self.text) and self.text[self.pos] in "+-0123456789.eE":
            self.pos += 1
        token = self.text[start:self.pos]
        if not token:
            self.error("unexpected character %r" % self.text[self.pos])
        if any(c in token for c in ".eE"):
            return float(token)
        return int(token)


def decode(text):
    d = Decoder(text)
    result = d.value()
    d.skip()
    if d.pos != len(text):
        d.error("extra data")
    return result


doc = {
    "name": "sensor-7",
    "ok": True,
    "error": None,
    "readings": [12, -3, 2.5, 1e3, 0],
    "tags": ["a\tb", 'quote"d', "line\nbreak", "é", "\x01"],
    "nested": {"empty_list": [], "empty_obj": {}, "deep": [[1, [2, [3]]]]},
    "big": 2 ** 70,
}
text = encode(doc)
print(text)
print(encode(doc, indent=2))
back = decode(text)
print(back == doc, sorted(back), back["nested"]["deep"][0][1][1], back["tags"][4] == "\x01")
print(decode(encode(doc, indent=4)) == doc)

for sample in ['[1, 2, {"a": [true, false, null]}]', ' {"x" : -0.5e1 , "y":"\\u0041BC"} ', "[]", '"just a string"', "42"]:
    print(repr(sample), "->", encode(decode(sample)))

for bad in ["[1, 2", '{"a" 1}', '{"a": tru}', "[1] 2", '"open', "", "{1: 2}"]:
    try:
        decode(bad)
        print("accepted", repr(bad))
    except JSONError as e:
        print("%-12r JSONError: %s" % (bad, e))
    except IndexError:
        print("%-12r IndexError" % bad)
for bad in [{1: "x"}, {"s": {1, 2}}]:
    try:
        encode(bad)
    except JSONError as e:
        print("JSONError:", e)
