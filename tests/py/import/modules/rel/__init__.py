from . import a
from .a import A
