"""Dask arrays through scancolor's converters, lazily, chunk by chunk.

The converters (Transform, TetraTable) pickle by their settings and the
bytes of their profiles or tables, so the graph runs on any scheduler,
distributed ones included: each worker unpickles the converter once per
task and prepares its profiles once per process (the layer's cache of
prepared profiles).
"""

import numpy as np


def convert(array, converter):
    """`array` (a dask array of shape (h, w, 3), uint8 or uint16) through
    `converter` (anything with apply(block) -> block of the same rows and
    columns, as Transform and TetraTable have), lazily: one task a chunk.
    The chunks keep their rows and columns; the samples of a pixel are one
    chunk (rechunked if they are not). Pixel-wise converters only: the
    result of a chunk must not depend on its neighbours (sharpen does)."""
    if array.ndim != 3 or array.shape[2] != 3:
        raise ValueError("convert expects an (h, w, 3) array, not one of shape %r"
                         % (array.shape,))
    if len(array.chunks[2]) != 1:
        array = array.rechunk({2: -1})
    # One pixel tells the result's samples and dtype without computing
    # anything of the array.
    probe = converter.apply(np.zeros((1, 1, 3), array.dtype))
    channels = probe.shape[2]
    return array.map_blocks(converter.apply, dtype=probe.dtype,
                            chunks=array.chunks[:2] + ((channels,),),
                            meta=np.empty((0, 0, channels), probe.dtype))
