"""Every known difference between tovi and the peer of the differential tests
(@wharfkit/antelope), with the reason, in one place.

A case on which the two disagree (different bytes, or one refuses what the other
encodes) fails the run unless exactly one entry of DIFFERENCES explains it; each
explained case is counted under its entry and the counts are reported, so nothing is
skipped silently. SPELLED_FOR_PEER lists what the generator gives the peer in another
spelling of the same bytes, NOT_GENERATED what it leaves out; both are part of the
record, and the reasons say who is right where it matters.
"""

import fnmatch
from dataclasses import dataclass


@dataclass(frozen=True)
class Difference:
    id: str
    reason: str
    tags: frozenset          # the case carries a tag matching one of these patterns
    #                          ("mut:<type>/<fault>" tags mark faulty values) ...
    outcome: str             # ... and the outcomes are: "peer-accepts" (tovi refuses,
    #                          the peer encodes), "tovi-accepts", or "bytes" (both encode,
    #                          differently)

    def matches(self, tags):
        """Whether one of this entry's tags (shell patterns) matches one of `tags`."""
        return any(fnmatch.fnmatchcase(tag, pattern) for pattern in self.tags for tag in tags)

    def explains(self, case, tovi_ok, peer_ok, same_bytes):
        if not self.matches(case.tags):
            return False
        if self.outcome == "peer-accepts":
            return peer_ok and not tovi_ok
        if self.outcome == "tovi-accepts":
            return tovi_ok and not peer_ok
        return tovi_ok and peer_ok and not same_bytes


def _tags(*names):
    return frozenset(names)


DIFFERENCES = [
    # --- the peer accepts what the chain refuses (tovi refuses, as the chain does)
    Difference("peer-sized-array-count",
               "The peer encodes a sized array T[N] from a list of any length (it writes the elements it is "
               "given). The chain reads exactly N elements, so the bytes would not read back; tovi refuses "
               "a list of another length.",
               _tags("mut:sized/count"), "peer-accepts"),
    Difference("peer-bool",
               "The peer writes any non-true value of a bool as 0 (1, \"true\", null, a list). tovi takes only "
               "JSON true and false, as the chain's JSON reading does.",
               _tags("mut:bool/*"), "peer-accepts"),
    Difference("peer-string",
               "The peer writes the text form of any value given for a string (5 becomes \"5\"). tovi takes "
               "only JSON strings.",
               _tags("mut:string/*"), "peer-accepts"),
    Difference("peer-name",
               "The peer packs names that are not in normal form: a trailing dot, a 13th character above j, "
               "other characters read as dots. The chain (and tovi) refuse a name whose text does not read "
               "back the same.",
               _tags("mut:name/name-*", "mut:extended_asset/extasset-contract"), "peer-accepts"),
    Difference("peer-asset-range",
               "The peer packs asset amounts up to the whole signed 64-bit range; the chain's asset keeps "
               "amounts within 2^62 - 1, and tovi refuses larger ones.",
               _tags("mut:asset/asset-range", "mut:extended_asset/asset-range"), "peer-accepts"),
    Difference("peer-optional-extension-missing",
               "For a missing struct member whose field type is an optional binary extension (T?$, or an "
               "alias of an optional with $), the peer writes an absent-flag byte 0. The chain writes nothing "
               "for a missing binary extension, whatever its type; tovi does the same.",
               _tags("extension-missing-optional"), "bytes"),
    Difference("peer-extension-not-at-end",
               "The peer leaves a binary extension out wherever its member is missing: in an array "
               "element, a base struct or a field followed by others. The next bytes would then be read as "
               "the extension; the chain's serializer, and tovi, leave one out only where nothing follows.",
               _tags("mut:extension/not-at-end"), "peer-accepts"),
    Difference("peer-extension-missing",
               "The peer refuses to leave out a binary-extension field whose type is an array, a sized array "
               "or an alias (it checks the array shape, or follows the alias and loses the $, before it "
               "looks at the extension). The chain and tovi write nothing for a missing extension.",
               _tags("extension-missing-alias", "extension-missing-array"), "tovi-accepts"),
    Difference("peer-time-point-range",
               "The peer holds a time_point as milliseconds in a JavaScript number and multiplies by 1000: "
               "beyond 2^53 microseconds from 1970 (before about 1685 or after about 2255) its integer "
               "library refuses the result (\"Assertion failed\"). tovi, as the chain, takes the whole "
               "signed 64-bit range of microseconds.",
               _tags("time-point-far"), "tovi-accepts"),
    Difference("peer-lenient-numbers",
               "The peer reads numbers loosely: a fraction is cut off (1.5 is 1), a one-element list is its "
               "element, true and texts with letters give whatever bn.js makes of them (true is 32014, "
               "\"12ab\" is 1311), a float text is read up to the first character that does not fit "
               "(\"1.5x\" is 1.5), an object or null is NaN, a float32 beyond its range is infinity, and "
               "varint32 and varuint32 are not range-checked. tovi takes integral JSON numbers and number "
               "texts within range only, and refuses a float32 that would be infinite. The chain's own JSON "
               "reading also cuts fractions, so there tovi is deliberately stricter; the rest the chain "
               "refuses.",
               _tags("mut:*int*/int-fraction", "mut:*int*/int-bool", "mut:*int*/int-junk", "mut:*int*/kind-list",
                     "mut:var*int32/int-above", "mut:var*int32/int-below",
                     "mut:float*/float-junk", "mut:float*/float-bool", "mut:float*/kind-list",
                     "mut:float*/kind-object", "mut:float*/kind-null", "mut:float32/float32-range"),
               "peer-accepts"),
    Difference("peer-lenient-times",
               "The peer reads times with JavaScript's Date and Number: a date without a time, a number (a "
               "count of microseconds, seconds or slots) and a one-element list are accepted. tovi, like the "
               "chain, takes only the date-and-time text.",
               _tags("mut:time*/time-date-only", "mut:time*/time-number", "mut:time*/kind-list",
                     "mut:block_timestamp_type/*"), "peer-accepts"),
    Difference("peer-webauthn-leftover",
               "The peer takes the data of a WebAuthn key or signature text as it is; tovi reads its parts "
               "(key, user presence, relying party ID; signature, authenticator data, client JSON) and "
               "refuses bytes left after them, which the chain's reader would not take either.",
               _tags("mut:public_key/key-wa-leftover", "mut:signature/key-wa-leftover"), "peer-accepts"),
    Difference("peer-lenient-bytes",
               "The peer makes bytes of a list of numbers, of an object (no bytes) and of a number (that many "
               "zero bytes). tovi takes only hex text.",
               _tags("mut:bytes/kind-list", "mut:bytes/kind-object", "mut:bytes/kind-number"), "peer-accepts"),
    Difference("peer-lenient-symbols",
               "The peer cuts a symbol code longer than 7 letters to 7, takes a number (or a one-element list "
               "of one) as the raw value of a symbol code, and reads an asset amount with two dots by "
               "dropping the first. The chain (and tovi) refuse these.",
               _tags("mut:symbol*/symbol-long", "mut:symbol_code/kind-number", "mut:symbol_code/kind-list",
                     "mut:asset/asset-junk", "mut:extended_asset/asset-junk"), "peer-accepts"),
    Difference("peer-extension-null",
               "The peer takes null for a binary-extension member as if the member were missing. tovi, as the "
               "chain, encodes a member that is present as its field's type, and null is no value of it.",
               _tags("mut:extension-null"), "peer-accepts"),
    Difference("peer-optional-alias-missing",
               "For a missing member of a field whose type is an alias of an optional (no ? in the field's "
               "own type), the peer writes the absent-flag byte 0. tovi writes the flag for a missing member "
               "only when the field's own type ends in ?, and refuses the missing member otherwise.",
               _tags("mut:struct/missing-optional-alias"), "peer-accepts"),
]

SPELLED_FOR_PEER = {
    "nested-suffixes": "The peer reads one [] or [N] and one ? per type name (T[][] is an unknown type to it). "
                       "Deeper nesting is given to it through helper aliases, which the chain follows the same "
                       "way, so the bytes are the same.",
    "private-key": "The peer has no private_key type. A struct of the same bytes (key type as varuint32, "
                   "32 key bytes) stands in, with the key's data taken from its text by the generator.",
    "sized-array-0": "The peer encodes T[0] as T[] (it writes a count byte 0; a size of 0 reads as no size). "
                     "An empty struct of its own for each T, which takes no bytes like the chain's T[0], stands in.",
    "time-point-micros": "The peer reads time texts with JavaScript's Date, to the millisecond. A time_point "
                         "with microseconds is given to it as its count of microseconds (within 2^53, which "
                         "the peer reads exactly).",
    "float32-text": "The peer reads a float32 given as text as a double first, then rounds that to float32: "
                    "for a text just below or above the halfway point between two float32 values the second "
                    "rounding can land on the other one. The chain's JSON reading does the same; tovi reads "
                    "the text as a float32 directly, which is the nearest float32 to the text. The peer is "
                    "given the nearest float32 as a number, computed exactly by the generator.",
}

NOT_GENERATED = {
    "webauthn-private-keys": "PVT_WA_ texts: there are no WebAuthn private keys (tovi refuses them).",
    "float128-numbers": "float128 from a JSON number: tovi stops with its documented fatal error (a number "
                        "given to float128 among the faulty values is counted as a refusal).",
    "nan": "NaN and the infinities: JSON has no text for them.",
    "direct-nested-optional": "T?? and T?[] written directly: tovi refuses them by its rules; the generator "
                              "spells them through an alias, as the chain's ABIs do.",
    "recursive-types": "Types that contain themselves: every named type refers only to earlier ones, so every "
                       "value is finite.",
    "struct-arrays": "Structs given as JSON arrays of their field values: the peer takes objects only.",
    "time-variants": "Time texts in other spellings (one-digit fields, no seconds): the peer reads them with "
                     "JavaScript's Date, whose reading of such texts is not the chain's.",
    "hex-integers": "Integers as \"0x\" hexadecimal texts: the peer reads integer texts as decimal only.",
}


def explain(case, tovi_ok, peer_ok, same_bytes):
    """The entry of DIFFERENCES that explains a disagreement, or None."""
    found = [d for d in DIFFERENCES if d.explains(case, tovi_ok, peer_ok, same_bytes)]
    return found[0] if found else None
