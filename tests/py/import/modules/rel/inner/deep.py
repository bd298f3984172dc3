from ..b import B
DEEP = "deep sees " + B
