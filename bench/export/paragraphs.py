#!/usr/bin/env python3
"""Prints the paragraphs of a Word document, one a line, as python-docx reads them.

usage: paragraphs.py DOCUMENT > LINES
"""
import sys

import docx

for p in docx.Document(sys.argv[1]).paragraphs:
    sys.stdout.write(p.text + "\n")
