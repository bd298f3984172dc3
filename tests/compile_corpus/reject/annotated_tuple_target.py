# Annotations are parsed and ignored, whatever the target.
a, b: int
