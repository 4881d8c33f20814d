import threading

import pytest

import tovi
from tovi.api import APIClient, HTTPError


def test_presets_exist_without_network():
    for client in (tovi.local, tovi.vaulta, tovi.jungle):
        assert isinstance(client, APIClient)
    assert str(tovi.local) == "<tovi.api.APIClient: http://127.0.0.1:8888>"


def test_str_and_repr_drop_trailing_slashes():
    c = APIClient("http://example.invalid:8888//")
    assert str(c) == repr(c) == "<tovi.api.APIClient: http://example.invalid:8888>"
    assert APIClient.__module__ == "tovi.api"


def test_get_and_call(client):
    info = client.get("/v1/chain/get_info")
    assert len(info["chain_id"]) == 64
    assert list(info)[:1] == ["server_version"] or "head_block_num" in info
    balance = client.call("/v1/chain/get_currency_balance", {"code": "eosio.token", "account": "alice"})
    assert isinstance(balance, list) and balance[0].endswith(" SYS")


def test_error_status_with_json_body(client):
    with pytest.raises(RuntimeError) as info:
        client.get("/v1/chain/no_such_endpoint")
    assert str(info.value).startswith("HTTP error: http status: 404 - error: {")


@pytest.mark.parametrize(
    "fault, exc, prefix, status",
    [
        # An error page that is not JSON: an HTTPError with the status and the page's start.
        ("not_found_text", HTTPError, 'HTTP error: http status: 404 - error: "Not Found"', 404),
        ("non_json", ValueError, "JSON error: ", None),
        ("oversized", ValueError, "JSON error: ", None),
        ("drop", HTTPError, "HTTP error: ", None),
        # Cut short after the head: a dropped connection, not a JSON error.
        ("truncated", HTTPError, "HTTP error: transfer closed with ", 200),
    ],
)
def test_faults(client, fresh_node, fault, exc, prefix, status):
    fresh_node.set_fault(fault)
    with pytest.raises(exc) as info:
        client.get("/v1/chain/get_info")
    assert str(info.value).startswith(prefix)
    assert getattr(info.value, "status", None) == status
    fresh_node.set_fault("none")
    assert "chain_id" in client.get("/v1/chain/get_info")


def test_unreachable_and_bad_endpoints():
    with pytest.raises(RuntimeError, match="^HTTP error: "):
        APIClient("http://127.0.0.1:1").get("/v1/chain/get_info")
    with pytest.raises(RuntimeError, match="^HTTP error: "):
        APIClient("local").get("/v1/chain/get_info")


def test_params_rejected_before_any_request():
    c = APIClient("http://127.0.0.1:1")
    with pytest.raises(ValueError) as info:
        c.call("/x", b"ab")
    assert str(info.value) == "invalid type: byte array, expected any valid JSON value"
    with pytest.raises(ValueError) as info:
        c.call("/x", {1: 2})
    assert str(info.value) == "unexpected type: 'int' object is not an instance of 'str'"


def test_argument_errors(client):
    with pytest.raises(TypeError) as info:
        client.get(5)
    assert info.value.__notes__ == ["while processing 'path'"]
    with pytest.raises(TypeError, match=r"APIClient.call\(\) missing 1 required positional argument: 'params'"):
        client.call("/x")
    with pytest.raises(TypeError):
        APIClient()
    assert APIClient.get.__text_signature__ == "($self, path)"


def test_one_client_many_threads(client):
    errors = []

    def work():
        try:
            for _ in range(10):
                assert "chain_id" in client.get("/v1/chain/get_info")
        except Exception as exc:  # noqa: BLE001
            errors.append(exc)

    threads = [threading.Thread(target=work) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
