"""Only a doc string."""
