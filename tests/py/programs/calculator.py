# A tokenizer and recursive-descent calculator with variables and errors.


class CalcError(Exception):
    pass


class ParseError(CalcError):
    def __init__(self, message, position):
        super().__init__(message)
        self.position = position

    def __str__(self):
        return "%s at %d" % (self.args[0], self.position)


class Token:
    __slots__ = ("kind", "text", "pos")

    def __init__(self, kind, text, pos):
        self.kind = kind
        self.text = text
        self.pos = pos

    def __repr__(self):
        return "Token(%s, %r)" % (self.kind, self.text)


OPERATORS = "+-*/%^()=,"


def tokenize(src):
    tokens = []
    i = 0
    while i < len(src):
        c = src[i]
        if c.isspace():
            i += 1
        elif c.isdigit() or c == ".":
            start = i
            while i < len(src) and (src[i].isdigit() or src[i] == "."):
                i += 1
            tokens.append(Token("NUM", src[start:i], start))
        elif c.isalpha() or c == "_":
            start = i
            while i < len(src) and (src[i].isalpha() or src[i].isdigit() or src[i] == "_"):
                i += 1
            tokens.append(Token("NAME", src[start:i], start))
        elif c in OPERATORS:
            tokens.append(Token("OP", c, i))
            i += 1
        else:
            raise ParseError("unexpected character %r" % c, i)
    tokens.append(Token("END", "", len(src)))
    return tokens


FUNCTIONS = {
    "max": max,
    "min": min,
    "abs": abs,
    "sq": lambda x: x * x,
}


class Parser:
    def __init__(self, tokens, env):
        self.tokens = tokens
        self.i = 0
        self.env = env

    def peek(self):
        return self.tokens[self.i]

    def take(self, text=None):
        tok = self.tokens[self.i]
        if text is not None and tok.text != text:
            raise ParseError("expected %r, got %r" % (text, tok.text), tok.pos)
        self.i += 1
        return tok

    def statement(self):
        if self.peek().kind == "NAME" and self.tokens[self.i + 1].text == "=":
            name = self.take().text
            self.take("=")
            value = self.expr()
            self.env[name] = value
        else:
            value = self.expr()
        if self.peek().kind != "END":
            raise ParseError("trailing input", self.peek().pos)
        return value

    def expr(self):
        value = self.term()
        while self.peek().text in ("+", "-"):
            op = self.take().text
            rhs = self.term()
            value = value + rhs if op == "+" else value - rhs
        return value

    def term(self):
        value = self.factor()
        while self.peek().text in ("*", "/", "%"):
            tok = self.take()
            rhs = self.factor()
            if tok.text != "*" and rhs == 0:
                raise CalcError("division by zero at %d" % tok.pos)
            if tok.text == "*":
                value *= rhs
            elif tok.text == "/":
                value = value // rhs if value % rhs == 0 else value / rhs
            else:
                value %= rhs
        return value

    def factor(self):
        if self.peek().text == "-":
            self.take()
            return -self.factor()
        base = self.atom()
        if self.peek().text == "^":
            self.take()
            return base ** self.factor()
        return base

    def atom(self):
        tok = self.take()
        if tok.kind == "NUM":
            return float(tok.text) if "." in tok.text else int(tok.text)
        if tok.kind == "NAME":
            if self.peek().text == "(":
                self.take("(")
                args = [self.expr()]
                while self.peek().text == ",":
                    self.take()
                    args.append(self.expr())
                self.take(")")
                if tok.text not in FUNCTIONS:
                    raise CalcError("unknown function " + tok.text)
                return FUNCTIONS[tok.text](*args)
            try:
                return self.env[tok.text]
            except KeyError:
                raise CalcError("undefined name '%s'" % tok.text) from None
        if tok.text == "(":
            value = self.expr()
            self.take(")")
            return value
        raise ParseError("unexpected %r" % (tok.text or "end"), tok.pos)


def run(lines):
    env = {}
    for line in lines:
        try:
            result = Parser(tokenize(line), env).statement()
        except ParseError as e:
            print("%-24s parse error: %s" % (line, e))
        except CalcError as e:
            print("%-24s error: %s" % (line, e))
        else:
            if isinstance(result, float):
                result = round(result, 4)
            print("%-24s = %s" % (line, result))
    return env


print(tokenize("x = 3*(y+2)"))
env = run([
    "1 + 2 * 3",
    "(1 + 2) * 3",
    "2 ^ 3 ^ 2",
    "-2 ^ 2",
    "x = 10",
    "y = x * x - 1",
    "y / 4",
    "y % 7",
    "7 / 2",
    "max(x, y, 50) + min(3, sq(4))",
    "2 ^ 100",
    "1.5 * 4",
    "z + 1",
    "3 / (x - 10)",
    "4 + * 2",
    "(1 + 2",
    "5 $ 3",
    "foo(1)",
    "1 2",
])
print(sorted(env.items()))
