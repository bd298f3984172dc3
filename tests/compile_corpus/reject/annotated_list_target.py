# Annotations are parsed and ignored, whatever the target.
[a]: int = 1
