"""The CSV logger of docs/python.md, run exactly as the page shows it,
against cnet-sim over TCP."""
import csv
import os
import re
import subprocess
import sys
import tempfile

import cnet


def readme_script():
    with open(os.environ["CNET_PYTHON_DOC"], encoding="utf-8") as f:
        readme = f.read()
    found = re.search(r"<!-- csv-logger -->\s*```python\n(.*?)```", readme, re.S)
    assert found, "docs/python.md has no CSV logger script"
    return found.group(1)


def test_the_readme_csv_logger(tcp_sim):
    with cnet.open_tcp(tcp_sim.address) as plc:
        plc.write("D100", 1234)
        plc.write("D101:i16", -7)
        plc.write("D200:f32", 21.5)
        plc.set("M37", True)
    script = readme_script()
    assert len(script.strip().splitlines()) <= 12
    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, "log_tags.py"), "w") as f:
            f.write(script)
        subprocess.run([sys.executable, "log_tags.py", tcp_sim.address], cwd=folder, check=True, timeout=60)
        with open(os.path.join(folder, "tags.csv"), newline="") as f:
            rows = list(csv.reader(f))
    assert rows[0] == ["time", "D100", "D101:i16", "D200:f32", "M37"]
    assert len(rows) == 4
    for row in rows[1:]:
        assert row[1:] == ["1234", "-7", "21.5", "True"]
