"""Accounts, their permissions, and the check that signatures satisfy an authorization."""

from dataclasses import dataclass

from .keys import parse_public_key


@dataclass
class Permission:
    name: str
    parent: str
    threshold: int
    keys: list  # [(key text as configured, 33 key bytes, weight)]

    def to_json(self):
        return {
            "perm_name": self.name,
            "parent": self.parent,
            "required_auth": {
                "threshold": self.threshold,
                "keys": [{"key": text, "weight": weight} for text, _, weight in self.keys],
                "accounts": [],
                "waits": [],
            },
            "linked_actions": [],
        }


@dataclass
class Account:
    name: str
    permissions: dict  # name -> Permission
    contract: str = ""  # which built-in contract runs on this account, if any
    privileged: bool = False
    created: str = "2018-06-01T12:00:00.000"


def build_accounts(config):
    """Accounts from the configuration: each may list "keys" (owner and active both get
    them) or spell out "permissions"; without either they get the default key."""
    accounts = {}
    for entry in config["accounts"]:
        name = entry["name"]
        perms_conf = entry.get("permissions")
        if perms_conf is None:
            keys = entry.get("keys", [config["default_key"]])
            perms_conf = {
                "owner": {"parent": "", "threshold": 1, "keys": keys},
                "active": {"parent": "owner", "threshold": 1, "keys": keys},
            }
        perms = {}
        for pname, pconf in perms_conf.items():
            keys = []
            for k in pconf.get("keys", []):
                text, weight = (k["key"], k.get("weight", 1)) if isinstance(k, dict) else (k, 1)
                keys.append((text, parse_public_key(text), weight))
            perms[pname] = Permission(pname, pconf.get("parent", "owner" if pname != "owner" else ""),
                                      pconf.get("threshold", 1), keys)
        accounts[name] = Account(name, perms, entry.get("contract", ""), entry.get("privileged", False))
    return accounts


def satisfying_keys(permission, available):
    """The keys of `available` (a set of 33-byte keys) that this permission uses, if their
    weights reach its threshold; None otherwise."""
    used = {raw for _, raw, _ in permission.keys if raw in available}
    weight = sum(w for _, raw, w in permission.keys if raw in used)
    return used if weight >= permission.threshold else None
