"""scancolor's colour engines on NumPy arrays, and its files as the program
converts them.

Transform (ICC profiles), TetraTable (.dat tables), Negative (colour
negatives) and sharpen (the 3 x 3 filter) give, byte for byte, what the
`scancolor` program gives on the same pixels. Each object has engines of its
own, and every conversion releases the GIL, so threads can share the work.

Request, Converter and convert_file convert whole TIFF files through the
program's own front end: a request is made from the program's options (or
the same options as keywords), and each file comes out equal byte for byte
to the program's, with the program's refusals (ConversionError).

Transform, TetraTable, Negative and Request pickle by their settings and the
bytes of their profiles or tables; scancolor.dask.convert runs a converter
over a dask array lazily, chunk by chunk, on any scheduler.
"""

from ._scancolor import (Converter, Negative, Request, TetraTable, Transform, check_files,
                         command_help, convert_file, read_sharp_settings, roll_output, sharpen)
from ._scancolor import (RunReport, RunSummary, changed_since_report, reason_kind,
                         recorded_digests)
from .errors import ConversionError

__version__ = "0.1.0"
__all__ = ["Transform", "TetraTable", "Negative", "sharpen", "read_sharp_settings", "Request",
           "Converter", "convert_file", "check_files", "command_help", "roll_output",
           "ConversionError", "RunSummary", "reason_kind", "RunReport",
           "recorded_digests", "changed_since_report"]
