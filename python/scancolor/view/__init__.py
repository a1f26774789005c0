"""The roll's page: `python3 -m scancolor.view DIR` serves a contact sheet of
the folder's scans, each frame's preview under the negative command's
settings and the export of the roll through the program's own conversion,
on 127.0.0.1 behind a token (server.py)."""
