"""The node in a process of its own: its speed then does not depend on the client's
threads (and clients that hold the interpreter lock while they wait can reach it)."""

import json
import os
import re
import subprocess
import sys
import urllib.request

_PACKAGE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


class NodeProcess:
    """Starts `python <tools/devnode> --port 0` and talks to its control endpoints. `python`
    is the interpreter to run it with (default: this one); `contracts` maps account names
    to ABI files (`--contract NAME=FILE`)."""

    def __init__(self, host="127.0.0.1", port=0, extra_args=(), python=None, contracts=None):
        contract_args = [f"--contract={name}={path}" for name, path in (contracts or {}).items()]
        self._args = [python or sys.executable, _PACKAGE_DIR, "--host", host, "--port", str(port),
                      *contract_args, *extra_args]
        self._proc = None
        self.url = None

    def start(self):
        self._proc = subprocess.Popen(self._args, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
        # One line per listener: the first, then those of --mirrors.
        self.urls = []
        for _ in range(1 + self._mirror_count()):
            line = self._proc.stdout.readline()
            match = re.search(r"listening on (\S+)", line)
            if not match:
                self.stop()
                raise RuntimeError(f"devnode did not start: {line!r}")
            self.urls.append(match.group(1))
        self.url = self.urls[0]
        return self

    def _mirror_count(self):
        for i, arg in enumerate(self._args):
            if arg == "--mirrors":
                return int(self._args[i + 1])
            if arg.startswith("--mirrors="):
                return int(arg.partition("=")[2])
        return 0

    def stop(self):
        if self._proc is not None:
            self._proc.terminate()
            try:
                self._proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self._proc.kill()
                self._proc.wait()
            self._proc.stdout.close()
            self._proc = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def _control(self, path, body, listener=0):
        request = urllib.request.Request(self.urls[listener] + path, data=json.dumps(body).encode(), method="POST",
                                         headers={"content-type": "application/json"})
        with urllib.request.urlopen(request, timeout=10) as answer:
            return json.loads(answer.read())

    def set_fault(self, mode="none", path=None, count=None, every=None, listener=0):
        """Switches a fault on for the listener of that index (0: the first, then the
        mirrors), optionally for one path, a number of requests or every n-th request."""
        body = {"mode": mode}
        for key, value in (("path", path), ("count", count), ("every", every)):
            if value is not None:
                body[key] = value
        return self._control("/devnode/fault", body, listener)

    def requests(self, listener=0):
        """Requests served by that listener since the last reset, by path."""
        with urllib.request.urlopen(self.urls[listener] + "/devnode/stats", timeout=10) as answer:
            return json.loads(answer.read())["requests"]

    def override_info(self, **members):
        """get_info answers carry these members (None removes one) until reset()."""
        return self._control("/devnode/info", members)

    def reset(self):
        return self._control("/devnode/reset", {})
