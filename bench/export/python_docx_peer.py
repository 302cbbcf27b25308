#!/usr/bin/env python3
"""The export benchmark's peer: python-docx writes the same paragraphs into a new document.

usage: python_docx_peer.py LINES OUT   (LINES: UTF-8 text, one paragraph a line)
"""
import sys

import docx

with open(sys.argv[1], encoding="utf-8") as f:
    lines = f.read().split("\n")
if lines and lines[-1] == "":
    lines.pop()
document = docx.Document()
for line in lines:
    document.add_paragraph(line)
document.save(sys.argv[2])
