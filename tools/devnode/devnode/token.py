"""The standard token contract (eosio.token), run natively against in-memory tables.

Checks and their messages follow the contract that real chains run, in the same order,
so a client sees the same failure for the same mistake.
"""

from .codec import Asset, DecodeError, Reader, Writer, name_to_int, symbol_code, symbol_code_text, symbol_text
from .errors import ChainError, contract_assert
from .tables import TableRow

# Argument structs of the actions, field by field.
ACTIONS = {
    "create": (("issuer", "name"), ("maximum_supply", "asset")),
    "issue": (("to", "name"), ("quantity", "asset"), ("memo", "string")),
    "issuefixed": (("to", "name"), ("supply", "asset"), ("memo", "string")),
    "retire": (("quantity", "asset"), ("memo", "string")),
    "setmaxsupply": (("issuer", "name"), ("maximum_supply", "asset")),
    "transfer": (("from", "name"), ("to", "name"), ("quantity", "asset"), ("memo", "string")),
    "open": (("owner", "name"), ("symbol", "symbol"), ("ram_payer", "name")),
    "close": (("owner", "name"), ("symbol", "symbol")),
}

MAX_MEMO_BYTES = 256


def decode_args(action_name, data):
    """The action's arguments as native values; raises DecodeError when the data is short.
    Bytes after the last field are ignored, as the contract's own reader does."""
    reader = Reader(data)
    read = {"name": reader.name, "asset": reader.asset, "symbol": reader.symbol, "string": reader.string}
    return {fname: read[ftype]() for fname, ftype in ACTIONS[action_name]}


def args_to_json(action_name, args):
    out = {}
    for fname, ftype in ACTIONS[action_name]:
        value = args[fname]
        out[fname] = str(value) if ftype == "asset" else symbol_text(value) if ftype == "symbol" else value
    return out


class TokenContract:
    """State: per symbol code the stats row, per owner the balance rows."""

    def __init__(self, account):
        self.account = account
        self.stats = {}      # code -> {"supply": Asset, "max_supply": Asset, "issuer": name}
        self.balances = {}   # owner -> {code: Asset}

    # --- state helpers -----------------------------------------------------------

    def snapshot(self):
        return ({code: dict(row) for code, row in self.stats.items()},
                {owner: dict(rows) for owner, rows in self.balances.items()})

    def restore(self, snap):
        self.stats, self.balances = snap

    def _stat(self, code, missing_message):
        row = self.stats.get(code)
        if row is None:
            raise contract_assert(missing_message)
        return row

    def _sub_balance(self, owner, value):
        rows = self.balances.get(owner, {})
        have = rows.get(value.code)
        if have is None:
            raise contract_assert("no balance object found")
        if have.amount < value.amount:
            raise contract_assert("overdrawn balance")
        rows[value.code] = Asset(have.amount - value.amount, have.symbol)

    def _add_balance(self, owner, value):
        rows = self.balances.setdefault(owner, {})
        have = rows.get(value.code)
        rows[value.code] = Asset((have.amount if have else 0) + value.amount, value.symbol)

    def seed(self, issuer, max_supply, balances):
        """Initial state: a created token and balances already issued to their owners."""
        supply = Asset(sum(b.amount for b in balances.values()), max_supply.symbol)
        self.stats[max_supply.code] = {"supply": supply, "max_supply": max_supply, "issuer": issuer}
        for owner, amount in balances.items():
            self._add_balance(owner, amount)

    # --- actions -----------------------------------------------------------------

    def run(self, ctx, action):
        """(console text, arguments as JSON) of one action; ChainError when it fails."""
        if action.name not in ACTIONS:
            raise unknown_action()
        try:
            args = decode_args(action.name, action.data)
        except DecodeError:
            raise contract_assert("datastream attempted to read past the end") from None
        # The chain's token contract prints nothing: the texts of apply() are for logs only.
        self.apply(ctx, action.name, args)
        return "", args_to_json(action.name, args)

    def apply(self, ctx, name, args):
        """Run one action; returns its console text. Raises ChainError on failure."""
        handler = getattr(self, "_act_" + name, None)
        if handler is None:
            raise unknown_action()
        return handler(ctx, **args)

    def _act_create(self, ctx, issuer, maximum_supply):
        ctx.require_auth(self.account)
        check(_symbol_ok(maximum_supply), "invalid symbol name")
        check(maximum_supply.is_valid(), "invalid supply")
        check(maximum_supply.amount > 0, "max-supply must be positive")
        check(maximum_supply.code not in self.stats, "token with symbol already exists")
        self.stats[maximum_supply.code] = {
            "supply": Asset(0, maximum_supply.symbol), "max_supply": maximum_supply, "issuer": issuer}
        return f"create {maximum_supply} issuer {issuer}"

    def _act_issue(self, ctx, to, quantity, memo):
        check(_symbol_ok(quantity), "invalid symbol name")
        check(len(memo.encode()) <= MAX_MEMO_BYTES, "memo has more than 256 bytes")
        st = self._stat(quantity.code, "token with symbol does not exist, create token before issue")
        check(to == st["issuer"], "tokens can only be issued to issuer account")
        ctx.require_auth(st["issuer"])
        check(quantity.is_valid(), "invalid quantity")
        check(quantity.amount > 0, "must issue positive quantity")
        check(quantity.symbol == st["supply"].symbol, "symbol precision mismatch")
        check(quantity.amount <= st["max_supply"].amount - st["supply"].amount,
              "quantity exceeds available supply")
        st["supply"] = Asset(st["supply"].amount + quantity.amount, quantity.symbol)
        self._add_balance(st["issuer"], quantity)
        return f"issue {quantity} to {to}"

    def _act_issuefixed(self, ctx, to, supply, memo):
        check(_symbol_ok(supply), "invalid symbol name")
        check(len(memo.encode()) <= MAX_MEMO_BYTES, "memo has more than 256 bytes")
        st = self._stat(supply.code, "token with symbol does not exist, create token before issue")
        check(to == st["issuer"], "tokens can only be issued to issuer account")
        missing = supply.amount - st["supply"].amount
        if missing > 0:
            return self._act_issue(ctx, to, Asset(missing, supply.symbol), memo)
        return ""

    def _act_setmaxsupply(self, ctx, issuer, maximum_supply):
        check(maximum_supply.is_valid(), "invalid supply")
        check(maximum_supply.amount > 0, "max-supply must be positive")
        st = self._stat(maximum_supply.code, "token supply does not exist")
        check(issuer == st["issuer"], "only issuer can set token maximum supply")
        ctx.require_auth(st["issuer"])
        check(maximum_supply.symbol == st["supply"].symbol, "symbol precision mismatch")
        check(maximum_supply.amount >= st["supply"].amount, "max supply is less than available supply")
        st["max_supply"] = maximum_supply
        return f"setmaxsupply {maximum_supply}"

    def _act_retire(self, ctx, quantity, memo):
        check(_symbol_ok(quantity), "invalid symbol name")
        check(len(memo.encode()) <= MAX_MEMO_BYTES, "memo has more than 256 bytes")
        st = self._stat(quantity.code, "token with symbol does not exist")
        ctx.require_auth(st["issuer"])
        check(quantity.is_valid(), "invalid quantity")
        check(quantity.amount > 0, "must retire positive quantity")
        check(quantity.symbol == st["supply"].symbol, "symbol precision mismatch")
        st["supply"] = Asset(st["supply"].amount - quantity.amount, quantity.symbol)
        self._sub_balance(st["issuer"], quantity)
        return f"retire {quantity}"

    def _act_transfer(self, ctx, to, quantity, memo, **args):
        sender = args["from"]
        check(sender != to, "cannot transfer to self")
        ctx.require_auth(sender)
        check(ctx.is_account(to), "to account does not exist")
        st = self._stat(quantity.code, "unable to find key")
        ctx.require_recipient(sender)
        ctx.require_recipient(to)
        check(quantity.is_valid(), "invalid quantity")
        check(quantity.amount > 0, "must transfer positive quantity")
        check(quantity.symbol == st["supply"].symbol, "symbol precision mismatch")
        check(len(memo.encode()) <= MAX_MEMO_BYTES, "memo has more than 256 bytes")
        self._sub_balance(sender, quantity)
        self._add_balance(to, quantity)
        return f"transfer {sender} -> {to} {quantity}"

    def _act_open(self, ctx, owner, symbol, ram_payer):
        ctx.require_auth(ram_payer)
        check(ctx.is_account(owner), "owner account does not exist")
        st = self._stat(symbol_code(symbol), "symbol does not exist")
        check(st["supply"].symbol == symbol, "symbol precision mismatch")
        rows = self.balances.setdefault(owner, {})
        rows.setdefault(symbol_code(symbol), Asset(0, symbol))
        return f"open {owner} {symbol_text(symbol)}"

    def _act_close(self, ctx, owner, symbol):
        ctx.require_auth(owner)
        rows = self.balances.get(owner, {})
        have = rows.get(symbol_code(symbol))
        check(have is not None, "Balance row already deleted or never existed. Action won't have any effect.")
        check(have.amount == 0, "Cannot close because the balance is not zero.")
        del rows[symbol_code(symbol)]
        return f"close {owner} {symbol_text(symbol)}"

    # --- tables ------------------------------------------------------------------

    def table_rows(self, table, scope):
        """(primary key, JSON row, binary row) of a table's rows in one scope, in key order;
        None for a table the contract does not have."""
        if table == "accounts":
            rows = self.balances.get(scope, {})
            return [(c, {"balance": str(rows[c])}, Writer().asset(rows[c]).getvalue()) for c in sorted(rows)]
        if table == "stat":
            out = []
            for code in sorted(self.stats):
                if scope in (symbol_code_text(code), str(code)):
                    st = self.stats[code]
                    out.append((code,
                                {"supply": str(st["supply"]), "max_supply": str(st["max_supply"]),
                                 "issuer": st["issuer"]},
                                Writer().asset(st["supply"]).asset(st["max_supply"]).name(st["issuer"]).getvalue()))
            return out
        return None

    def table_index(self, table, scope):
        """The table's rows in one scope as TableRows; None for a table it does not have."""
        rows = self.table_rows(table, scope)
        if rows is None:
            return None
        payer = self.account if table == "stat" else scope
        return [TableRow(key, data, row, payer) for key, row, data in rows]

    def scopes(self):
        """(scope, table, payer, rows) of every table scope that holds rows."""
        out = [(name_to_int(owner), "accounts", owner, len(rows)) for owner, rows in self.balances.items() if rows]
        out += [(code, "stat", self.account, 1) for code in self.stats]
        return out

    def balances_of(self, owner):
        rows = self.balances.get(owner, {})
        return [rows[c] for c in sorted(rows)]


def check(condition, message):
    if not condition:
        raise contract_assert(message)


def _symbol_ok(asset):
    return Asset(0, asset.symbol).is_valid()


def unknown_action():
    # What the contract's dispatcher reports for an action it does not have.
    return ChainError("eosio_assert_code_exception", "assertion failure with error code: 8000000000000000000",
                      file="cf_system.cpp", line=24, method="eosio_assert_code")
