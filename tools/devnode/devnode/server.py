"""HTTP front of the node: routing, JSON bodies, gzip, keep-alive, faults, and the
DevNode handle that tests start and stop."""

import gzip
import json
import socket
import sys
import threading
import traceback
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit

from . import contracts, finality, queries, stalls, tables
from .blocks import wall_clock_ms
from .chain import Chain
from .config import with_contracts
from .errors import ChainError, bad_request
from .faults import Faults

MAX_REQUEST_BYTES = 64 * 1024 * 1024


def _route_table():
    return {
        "/v1/chain/get_info": lambda chain, params: (200, chain.info()),
        "/v1/chain/push_transaction": lambda chain, params: (202, chain.push_transaction(params)),
        "/v1/chain/get_account": lambda chain, params: (200, queries.get_account(chain, params)),
        "/v1/chain/get_currency_balance": lambda chain, params: (200, queries.get_currency_balance(chain, params)),
        "/v1/chain/get_table_rows": lambda chain, params: (200, tables.get_table_rows(chain, params)),
        "/v1/chain/get_table_by_scope": lambda chain, params: (200, tables.get_table_by_scope(chain, params)),
        "/v1/chain/send_read_only_transaction":
            lambda chain, params: (200, chain.run_transaction(params, read_only=True)),
        "/v1/chain/compute_transaction": lambda chain, params: (200, chain.run_transaction(params, read_only=False)),
    }


ROUTES = _route_table()
ROUTES.update(finality.ROUTES)
ROUTES.update(contracts.ROUTES)
# Endpoints that read no parameters, so an empty or absent body is fine.
NO_PARAMS = {"/v1/chain/get_info"}
CONTROL_PREFIX = "/devnode/"


def _unknown_endpoint():
    return ChainError("exception", "Unknown Endpoint", status=404, file="http_plugin.cpp", line=327,
                      method="handle_http_request")


def _dumps(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False).encode("utf-8")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"  # keep-alive: clients may reuse the connection
    # Headers and body go out in two writes; without TCP_NODELAY the body waits for the
    # client's delayed acknowledgement of the headers, about 40 ms on every answer.
    disable_nagle_algorithm = True
    server_version = "devnode"
    sys_version = ""

    def do_GET(self):
        self._handle()

    def do_POST(self):
        self._handle()

    def log_message(self, fmt, *args):
        if self.server.node.verbose:
            super().log_message(fmt, *args)

    # --- request ---------------------------------------------------------------

    def _read_body(self):
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            chunks, total = [], 0
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return b"".join(chunks)
                total += size
                if total > MAX_REQUEST_BYTES:
                    raise ValueError("request body too large")
                chunks.append(self.rfile.read(size))
                self.rfile.readline()
        length = int(self.headers.get("Content-Length") or 0)
        if length > MAX_REQUEST_BYTES:
            raise ValueError("request body too large")
        return self.rfile.read(length) if length > 0 else b""

    def _handle(self):
        node = self.server.node
        path = urlsplit(self.path).path
        try:
            body = self._read_body()
        except ValueError:
            self.close_connection = True
            self._send(400, _dumps(bad_request("Unable to read the request body").to_json()))
            return

        if path.startswith(CONTROL_PREFIX):
            status, answer = node.control(path, body, self.server)
            self._send(status, _dumps(answer))
            return

        self.server.count_request(path)
        fault = self.server.faults.take(path)
        if fault in stalls.MODES:
            stalls.run(fault, self, node, self.server.faults, path, body)
            return
        if fault == "drop":
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return
        if fault == "non_json":
            self._send(200, b"<html><body>this is not JSON</body></html>", "text/html")
            return
        if fault == "not_found_text":
            self._send(404, b"Not Found", "text/plain")
            return
        if fault == "oversized":
            self._send(200, node.faults.oversized_body(), gzipped=node.faults.oversized_gzip)
            return
        if fault == "deep_json":
            self._send(200, node.faults.deep_body())
            return
        if fault == "truncated":
            status, answer = node.dispatch(path, body)
            self._send_truncated(status, _dumps(answer))
            return

        status, answer = node.dispatch(path, body)
        self._send(status, _dumps(answer))

    # --- answer ----------------------------------------------------------------

    def _accepts_gzip(self):
        for part in self.headers.get("Accept-Encoding", "").split(","):
            coding, _, q = part.strip().partition(";")
            if coding.strip().lower() in ("gzip", "*"):
                return q.replace(" ", "") not in ("q=0", "q=0.0", "q=0.00", "q=0.000")
        return False

    def _send(self, status, payload, content_type="application/json", gzipped=None):
        """Write the answer; gzip it when the client accepts that (`gzipped`: gives a ready
        compressed form of the payload)."""
        if self.server.node.gzip and self._accepts_gzip() and len(payload) > 64:
            payload = gzipped() if gzipped is not None else gzip.compress(payload, compresslevel=5)
            encoding = "gzip"
        else:
            encoding = None
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        if encoding:
            self.send_header("Content-Encoding", encoding)
        self.send_header("Content-Length", str(len(payload)))
        if self.close_connection:
            self.send_header("Connection", "close")
        self.end_headers()
        try:
            self.wfile.write(payload)
        except ConnectionError:  # the client stopped reading (an answer over its size limit)
            self.close_connection = True

    def _send_truncated(self, status, payload):
        """The head announces the whole payload; half of it follows, then the connection
        closes (never compressed, so the cut is in the JSON text itself)."""
        self.close_connection = True
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(payload)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(payload[: len(payload) // 2])
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


class _Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    # Many clients connecting at once must not wait for a retransmitted SYN.
    request_queue_size = 128

    def __init__(self, address, node, faults):
        self.node = node
        self.faults = faults  # each listener has faults of its own
        self.requests = {}  # path -> requests served (control endpoints not counted)
        self.open_connections = set()
        self._conn_lock = threading.Lock()
        if ":" in address[0]:
            self.address_family = socket.AF_INET6
        super().__init__(address, Handler)

    def count_request(self, path):
        with self._conn_lock:
            self.requests[path] = self.requests.get(path, 0) + 1

    def handle_error(self, request, client_address):
        # A client that hangs up early (tests do, on purpose) is not the node's fault.
        if isinstance(sys.exc_info()[1], (ConnectionError, TimeoutError)):
            return
        super().handle_error(request, client_address)

    def process_request(self, request, client_address):
        with self._conn_lock:
            self.open_connections.add(request)
        super().process_request(request, client_address)

    def shutdown_request(self, request):
        with self._conn_lock:
            self.open_connections.discard(request)
        super().shutdown_request(request)

    def close_open_connections(self):
        with self._conn_lock:
            conns = list(self.open_connections)
        for conn in conns:
            try:
                conn.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


class DevNode:
    """A local stand-in for a chain node.

        node = DevNode(port=0)        # port 0: any free port; contracts={"name": "x.abi.json"}
        node.start()                  # serves from a background thread
        node.url                      # "http://127.0.0.1:PORT"
        node.set_fault("drop", path="/v1/chain/get_info", count=1)
        node.stop()
    """

    def __init__(self, host="127.0.0.1", port=0, config=None, *, contracts=None, fault="none",
                 fault_path=None, gzip=True, verbose=False, clock=None):
        self.host, self.port = host, port
        if contracts:
            config = with_contracts(config, contracts)
        self.chain = Chain(config, clock=clock or wall_clock_ms)
        self.faults = Faults()
        self.faults.set(fault, fault_path)
        self.gzip = gzip
        self.verbose = verbose
        self.stopping = threading.Event()
        self._server = None
        self._thread = None
        self._mirrors = []  # (server, thread) of further listeners: the same chain on other ports

    # --- lifecycle -----------------------------------------------------------------

    def bind(self):
        if self._server is None:
            self.stopping.clear()
            self._server = _Server((self.host, self.port), self, self.faults)
            self.port = self._server.server_address[1]
        return self

    def add_listener(self, port=0):
        """Serves the same chain on another port too, with faults of its own (set through
        that port's /devnode/fault); returns its URL. For clients with several endpoints."""
        self.bind()
        server = _Server((self.host, port), self, Faults())
        thread = threading.Thread(target=server.serve_forever, name="devnode-mirror", daemon=True)
        thread.start()
        self._mirrors.append((server, thread))
        return self._url(server.server_address[1])

    def start(self):
        """Serve from a daemon thread; returns once the port is open."""
        self.bind()
        if self._thread is None:
            self._thread = threading.Thread(target=self._server.serve_forever, name="devnode", daemon=True)
            self._thread.start()
        return self

    def serve_forever(self):
        self.bind()
        self._server.serve_forever()

    def stop(self):
        if self._server is None:
            return
        self.stopping.set()  # stalled answers end
        for server, thread in self._mirrors:
            server.shutdown()
            server.close_open_connections()
            server.server_close()
            thread.join()
        self._mirrors = []
        self._server.shutdown()
        # Kept-alive connections would otherwise go on being served by their threads.
        self._server.close_open_connections()
        self._server.server_close()
        if self._thread is not None:
            self._thread.join()
        self._server = self._thread = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    @property
    def url(self):
        return self._url(self.port)

    @property
    def urls(self):
        """The first listener's URL, then those of add_listener."""
        return [self.url] + [self._url(server.server_address[1]) for server, _ in self._mirrors]

    def _url(self, port):
        host = f"[{self.host}]" if ":" in self.host else self.host
        return f"http://{host}:{port}"

    def _listeners(self):
        return ([self._server] if self._server is not None else []) + [server for server, _ in self._mirrors]

    # --- test controls -------------------------------------------------------------

    def set_fault(self, mode="none", path=None, count=None, every=None):
        """Switch a fault mode on (see faults.MODES) on the first listener, optionally for
        one path, a number of requests and/or every n-th request only; "none" switches it
        off."""
        self.faults.set(mode, path, count, every)

    def reset(self):
        """Back to the configured state: balances, sequences, seen transactions; no fault
        and no request counted on any listener."""
        self.chain.reset()
        self.faults.set("none")
        for server in self._listeners():
            server.faults.set("none")
            with server._conn_lock:
                server.requests.clear()

    def control(self, path, body, listener=None):
        """The /devnode/ endpoints: GET or POST /devnode/fault (of the listener asked),
        GET /devnode/stats (its requests by path), POST /devnode/reset, and POST
        /devnode/echo, which answers with the JSON body it was sent (for clients that want
        to see exactly what they posted)."""
        listener = listener if listener is not None else self._server
        faults = listener.faults if listener is not None else self.faults
        try:
            params = json.loads(body) if body.strip() else {}
            if path == "/devnode/echo":
                return 200, params
            if path == "/devnode/info":
                # Members that replace (or, as null, remove) those of get_info answers
                # until the next reset: for clients' handling of odd chain information.
                if not isinstance(params, dict):
                    raise ValueError("expected a JSON object")
                self.chain.info_overrides = dict(params)
                return 200, self.chain.info()
            if path == "/devnode/fault":
                if params:
                    if not isinstance(params, dict):
                        raise ValueError("expected a JSON object")
                    faults.set(params.get("mode", "none"), params.get("path"), params.get("count"),
                               params.get("every"))
                return 200, faults.state()
            if path == "/devnode/stats":
                with listener._conn_lock:
                    return 200, {"requests": dict(listener.requests)}
            if path == "/devnode/reset":
                self.reset()
                return 200, {"reset": True}
        except ValueError as exc:
            return 400, bad_request(str(exc)).to_json()
        return 404, _unknown_endpoint().to_json()

    # --- chain API -----------------------------------------------------------------

    def dispatch(self, path, body):
        """(status, JSON answer) for a chain API request."""
        route = ROUTES.get(path)
        try:
            if route is None:
                raise _unknown_endpoint()
            if path in NO_PARAMS and not body.strip():
                params = {}
            else:
                try:
                    params = json.loads(body)
                except ValueError:
                    raise bad_request("Unable to parse valid input from POST body") from None
            return route(self.chain, params)
        except ChainError as err:
            return err.status, err.to_json()
        except Exception as exc:  # a bug in the node: report it like a node would, and log it
            traceback.print_exc(file=sys.stderr)
            return 500, ChainError("exception", f"devnode internal error: {exc!r}",
                                   file="devnode", method="dispatch").to_json()
