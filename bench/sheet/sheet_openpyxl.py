"""The yardstick for reading a script sheet: openpyxl in read-only mode,
values only, every row of the SCRIPT worksheet.

    sheet_openpyxl.py SHEET.xlsx REPEAT

Prints one JSON object: the seconds of each repeat and the rows read.
"""
import json
import sys
import time

import openpyxl


def main():
    path, repeat = sys.argv[1], int(sys.argv[2])
    seconds = []
    rows = 0
    for _ in range(repeat):
        start = time.perf_counter()
        book = openpyxl.load_workbook(path, read_only=True, data_only=True)
        rows = sum(1 for _ in book["SCRIPT"].iter_rows(values_only=True))
        book.close()
        seconds.append(time.perf_counter() - start)
    print(json.dumps({"seconds": seconds, "rows": rows}))


if __name__ == "__main__":
    main()
