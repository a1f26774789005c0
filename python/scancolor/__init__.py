"""scancolor's colour engines on NumPy arrays.

Transform (ICC profiles), TetraTable (.dat tables), Negative (colour
negatives) and sharpen (the 3 x 3 filter) give, byte for byte, what the
`scancolor` program gives on the same pixels. Each object has engines of its
own, and every conversion releases the GIL, so threads can share the work.
"""

from ._scancolor import Negative, TetraTable, Transform, read_sharp_settings, sharpen

__version__ = "0.1.0"
__all__ = ["Transform", "TetraTable", "Negative", "sharpen", "read_sharp_settings"]
