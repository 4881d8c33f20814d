"""The node in a process of its own, for clients that hold the interpreter lock while
they wait for an answer (a node thread in the same process could never answer them)."""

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
        line = self._proc.stdout.readline()
        match = re.search(r"listening on (\S+)", line)
        if not match:
            self.stop()
            raise RuntimeError(f"devnode did not start: {line!r}")
        self.url = match.group(1)
        return self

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

    def _control(self, path, body):
        request = urllib.request.Request(self.url + path, data=json.dumps(body).encode(), method="POST",
                                         headers={"content-type": "application/json"})
        with urllib.request.urlopen(request, timeout=10) as answer:
            return json.loads(answer.read())

    def set_fault(self, mode="none", path=None, count=None):
        body = {"mode": mode}
        if path is not None:
            body["path"] = path
        if count is not None:
            body["count"] = count
        return self._control("/devnode/fault", body)

    def override_info(self, **members):
        """get_info answers carry these members (None removes one) until reset()."""
        return self._control("/devnode/info", members)

    def reset(self):
        return self._control("/devnode/reset", {})
