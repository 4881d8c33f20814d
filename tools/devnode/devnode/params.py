"""Reading request parameters; a malformed member is answered with 400 Invalid Request."""

from .codec import is_name
from .errors import bad_request

_MISSING = object()


def member(params, key, kind, default=_MISSING):
    """params[key] checked against `kind`: "str", "name", "bool", "int", "list[str]"."""
    if not isinstance(params, dict):
        raise bad_request("Unable to parse valid input from POST body")
    value = params.get(key, _MISSING)
    if value is _MISSING or value is None:
        if default is _MISSING:
            raise bad_request(f"Missing parameter '{key}'")
        return default
    ok = {
        "str": lambda v: isinstance(v, str),
        "name": lambda v: isinstance(v, str) and is_name(v),
        "bool": lambda v: isinstance(v, bool),
        "int": lambda v: isinstance(v, int) and not isinstance(v, bool),
        "list[str]": lambda v: isinstance(v, list) and all(isinstance(x, str) for x in v),
    }[kind](value)
    if not ok:
        raise bad_request(f"Invalid value for parameter '{key}': expected {kind}")
    return value
