"""The stubs against the module: stubtest compares python/tovi-stubs with the built
module, and mypy --strict checks tests/typing (a program using the whole API, and
uses that must be rejected). Run by `make typecheck` (part of `make test`)."""

import pathlib
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
# Needs of a C extension that stubs cannot express, one line each with its reason.
ALLOWLIST = ROOT / "tests" / "typing" / "stubtest-allowlist.txt"

HOW_TO_FIX = """
The type stubs in python/tovi-stubs no longer match the module.
 - A class, method, function or property added or changed in python/*.cpp: add or
   update it in python/tovi-stubs/<submodule>.pyi (the `tovi.chain.X` errors above
   name the file: tovi.chain -> chain.pyi, tovi -> __init__.pyi), with its docstring
   (the module's docstrings are built from the stubs); classes are @final, their
   constructor is written as __new__.
 - A use in tests/typing/usage.py that no longer type-checks: update it for the new API;
   add uses of new names there.
 - An "unused type: ignore" in tests/typing/rejected.py: the stubs now accept a use they
   should reject.
"""


def run(title: str, args: list[str]) -> bool:
    result = subprocess.run([sys.executable, "-m", *args], cwd=ROOT, capture_output=True, text=True)
    if result.returncode == 0:
        return True
    print(f"--- {title} failed:\n{result.stdout}{result.stderr}", file=sys.stderr)
    return False


def main() -> int:
    cache = str(ROOT / "build" / "mypy-cache")
    stubtest = ["mypy.stubtest", "tovi", "--mypy-config-file", str(ROOT / "pyproject.toml")]
    if ALLOWLIST.exists():
        stubtest += ["--allowlist", str(ALLOWLIST)]
    ok = run("stubtest (python/tovi-stubs against the built module)", stubtest)
    ok = run("mypy --strict tests/typing", ["mypy", "--strict", "--cache-dir", cache, "tests/typing"]) and ok
    if not ok:
        print(HOW_TO_FIX, file=sys.stderr)
        return 1
    print("stubs: stubtest and mypy --strict tests/typing passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
