#!/usr/bin/python3
"""Reference encoder of the tagged serialization, in plain Python.

It is written from the wire format alone, shares no code with the C++ codec,
and produces the expected bytes that the C++ structures are compared with.

Format in short: a field is a header, then its payload. The header is one byte
(delta << 4) | type when the tag is at most 14 above the previous tag of the
same stream, else the three bytes 0xF0 | type, tag high byte, tag low byte.
Numbers are zigzag varints (header type 3; type 0 and no payload when the value
is 0), bools live in the header (2 true, 1 false), floats and doubles are
big-endian IEEE bytes (types 4 and 5), strings and byte blocks a varint length
then the bytes (6 and 7), lists (8) a count, an element-type byte when the
count is not 0 and headerless elements, maps (10) a count, a pair-type byte
(key type << 4 | value type) when the count is not 0 and headerless key/value
pairs in key order, nested structures (11) their own fields with tags counted
from 0 again, then the end byte 0x0C.

A structure value is a dict from field name to value; structure layouts come
from a catalogue: a dict from type name to field rows (tag, name, type, ...),
as in tables.py.

Run with --self-test (or under pytest-3) to check the encoder against known
encodings.
"""

import struct
import sys

FT_ZERO, FT_FALSE, FT_TRUE, FT_VARINT = 0, 1, 2, 3
FT_FLOAT, FT_DOUBLE, FT_STRING, FT_BYTES = 4, 5, 6, 7
FT_LIST, FT_MAP, FT_MESSAGE, FT_MESSAGE_STOP = 8, 10, 11, 12

NUMBER_RANGES = {
    "char": (-2**7, 2**7 - 1),
    "short": (-2**15, 2**15 - 1),
    "int": (-2**31, 2**31 - 1),
    "long": (-2**63, 2**63 - 1),
    "unsigned int": (0, 2**32 - 1),
}
SCALAR_WORDS = set(NUMBER_RANGES) | {"bool", "float", "double", "string", "bytes"}

# (typeA, typeB) a reader accepts for a member of each kind; the texts of the
# missing-field and type-mismatch errors carry this pair.
ACCEPTED_PAIRS = {
    "number": (0, 3), "bool": (2, 1), "string": (0, 6), "bytes": (7, 255),
    "float": (4, 255), "double": (5, 255), "list": (8, 255), "map": (10, 255),
    "struct": (11, 255),
}


def parse_type(word):
    """Splits a type word into ("scalar", word), ("list", T), ("map", K, V) or
    ("struct", name)."""
    word = word.strip()
    if word.startswith("list<") and word.endswith(">"):
        return ("list", word[5:-1].strip())
    if word.startswith("map<") and word.endswith(">"):
        inner = word[4:-1]
        depth = 0
        for i, c in enumerate(inner):
            if c == "<":
                depth += 1
            elif c == ">":
                depth -= 1
            elif c == "," and depth == 0:
                return ("map", inner[:i].strip(), inner[i + 1:].strip())
        raise ValueError("map type without a comma: " + word)
    if word in SCALAR_WORDS:
        return ("scalar", word)
    if "::" in word or word[:1].isupper():
        return ("struct", word)
    raise ValueError("unknown type word: " + word)


def accepted_pair(word):
    kind = parse_type(word)
    if kind[0] != "scalar":
        return ACCEPTED_PAIRS[kind[0]]
    if kind[1] in NUMBER_RANGES:
        return ACCEPTED_PAIRS["number"]
    return ACCEPTED_PAIRS[kind[1]]


def varint(u):
    if u < 0 or u >= 2**64:
        raise ValueError("varint out of range: %d" % u)
    out = bytearray()
    while u >= 0x80:
        out.append((u & 0x7F) | 0x80)
        u >>= 7
    out.append(u)
    return bytes(out)


def zigzag32(v):
    return ((v << 1) ^ (v >> 31)) & 0xFFFFFFFF


def zigzag64(v):
    return ((v << 1) ^ (v >> 63)) & 0xFFFFFFFFFFFFFFFF


def text_bytes(v):
    return v.encode("utf-8") if isinstance(v, str) else bytes(v)


def check_number(word, v):
    lo, hi = NUMBER_RANGES[word]
    if isinstance(v, bool) or not isinstance(v, int) or not lo <= v <= hi:
        raise ValueError("%r is no %s" % (v, word))


def number_payload(word, v):
    """Zigzag varint of a number member, element, key or value."""
    check_number(word, v)
    if word == "long":
        return varint(zigzag64(v))
    if word == "unsigned int":
        return varint(zigzag64(v))  # widened without sign: twice the value
    return varint(zigzag32(v))      # char and short are widened with sign


def map_key_order(word, key):
    """std::map order: numbers ascending, texts by their bytes."""
    return text_bytes(key) if word in ("string", "bytes") else key


def element_type(word):
    """Type byte of a list element, map key or map value."""
    kind = parse_type(word)
    if kind[0] == "map":
        return FT_MAP
    if kind[0] == "struct":
        return FT_MESSAGE
    if kind[0] == "list":
        raise ValueError("lists of lists are not part of the format")
    return {"float": FT_FLOAT, "string": FT_STRING, "bytes": FT_BYTES}.get(word, FT_VARINT)


class Writer:
    """One output stream: appends to a shared byte array and keeps its own
    last tag, 0 at the start."""

    def __init__(self, out=None):
        self.out = out if out is not None else bytearray()
        self.last_tag = 0

    def header(self, tag, ftype):
        if not 0 <= tag <= 0xFFFF:
            raise ValueError("tag out of range: %d" % tag)
        delta = tag - self.last_tag
        if delta < 0:
            raise ValueError("tag %d after tag %d" % (tag, self.last_tag))
        if delta <= 14:
            self.out.append((delta << 4) | ftype)
        else:
            self.out += bytes([0xF0 | ftype, tag >> 8, tag & 0xFF])
        self.last_tag = tag

    def field(self, tag, word, value, catalogue):
        kind = parse_type(word)
        if kind[0] == "list":
            self.header(tag, FT_LIST)
            write_list(self.out, kind[1], value, catalogue)
        elif kind[0] == "map":
            self.header(tag, FT_MAP)
            write_map(self.out, kind[1], kind[2], value, catalogue)
        elif kind[0] == "struct":
            self.header(tag, FT_MESSAGE)
            write_body(self.out, kind[1], value, catalogue)
            self.out.append(FT_MESSAGE_STOP)
        elif word == "bool":
            if not isinstance(value, bool):
                raise ValueError("%r is no bool" % (value,))
            self.header(tag, FT_TRUE if value else FT_FALSE)
        elif word in NUMBER_RANGES:
            check_number(word, value)
            if value == 0:
                self.header(tag, FT_ZERO)
            else:
                self.header(tag, FT_VARINT)
                self.out += number_payload(word, value)
        elif word == "float":
            self.header(tag, FT_FLOAT)
            self.out += struct.pack(">f", value)
        elif word == "double":
            self.header(tag, FT_DOUBLE)
            self.out += struct.pack(">d", value)
        elif word in ("string", "bytes"):
            self.header(tag, FT_STRING if word == "string" else FT_BYTES)
            data = text_bytes(value)
            self.out += varint(len(data)) + data
        else:
            raise ValueError("cannot write type " + word)


def write_headerless(out, word, value, catalogue):
    """An element, key or value: the payload alone, numbers always as a varint
    (no zero shortcut), structures as body plus end byte."""
    kind = parse_type(word)
    if kind[0] == "map":
        write_map(out, kind[1], kind[2], value, catalogue)
    elif kind[0] == "struct":
        write_body(out, kind[1], value, catalogue)
        out.append(FT_MESSAGE_STOP)
    elif word in ("int", "long"):
        out += number_payload(word, value)
    elif word == "float":
        out += struct.pack(">f", value)
    elif word in ("string", "bytes"):
        data = text_bytes(value)
        out += varint(len(data)) + data
    else:
        raise ValueError("no element encoding for " + word)


def write_list(out, elem, values, catalogue):
    out += varint(len(values))
    if values:
        out.append(element_type(elem))
        for v in values:
            write_headerless(out, elem, v, catalogue)


def write_map(out, key, val, pairs, catalogue):
    items = sorted(pairs.items(), key=lambda kv: map_key_order(key, kv[0]))
    out += varint(len(items))
    if items:
        out.append((element_type(key) << 4) | element_type(val))
        for k, v in items:
            write_headerless(out, key, k, catalogue)
            write_headerless(out, val, v, catalogue)


def write_body(out, name, value, catalogue):
    """The fields of structure `name` in tag order through a fresh stream over
    `out`; no end byte."""
    w = Writer(out)
    for row in catalogue[name]:
        tag, field_name, word = row[0], row[1], row[2]
        w.field(tag, word, value[field_name], catalogue)


def encode(name, value, catalogue):
    """A structure encoded on its own: its fields, no end byte."""
    out = bytearray()
    write_body(out, name, value, catalogue)
    return bytes(out)


def attribute_value(word, value, catalogue):
    """An envelope attribute: the value written as field 0 of a fresh stream."""
    w = Writer()
    w.field(0, word, value, catalogue)
    return bytes(w.out)


def encode_frame(header, attributes, catalogue):
    """An envelope frame: 4-byte big-endian total length, then the header
    structure whose byte field holds the attribute map (name -> encoded
    value) written as field 0."""
    header = dict(header)
    header["buffer"] = attribute_value("map<string, bytes>", attributes, catalogue)
    body = encode("vqbase::RequestPacket", header, catalogue)
    return struct.pack(">I", len(body) + 4) + body


# --- A generic walker: reads any well-formed body by wire types alone. ---

class WalkError(Exception):
    pass


def _read_varint(data, pos):
    u, shift = 0, 0
    for i in range(10):
        if pos + i >= len(data):
            raise WalkError("varint runs past the end")
        b = data[pos + i]
        u |= (b & 0x7F) << shift
        shift += 7
        if not b & 0x80:
            return u & 0xFFFFFFFFFFFFFFFF, pos + i + 1
    raise WalkError("varint over 10 bytes")


def _take(data, pos, n):
    if pos + n > len(data):
        raise WalkError("payload runs past the end")
    return pos + n


def _skip_payload(data, pos, ftype):
    if ftype in (FT_ZERO, FT_FALSE, FT_TRUE, 9, FT_MESSAGE_STOP):
        return pos
    if ftype == FT_VARINT:
        return _read_varint(data, pos)[1]
    if ftype == FT_FLOAT:
        return _take(data, pos, 4)
    if ftype == FT_DOUBLE:
        return _take(data, pos, 8)
    if ftype in (FT_STRING, FT_BYTES):
        n, pos = _read_varint(data, pos)
        return _take(data, pos, n)
    if ftype == FT_LIST:
        n, pos = _read_varint(data, pos)
        if n:
            et = data[pos]
            pos += 1
            for _ in range(n):
                pos = _skip_payload(data, pos, et)
        return pos
    if ftype == FT_MAP:
        n, pos = _read_varint(data, pos)
        if n:
            pt = data[pos]
            pos += 1
            for _ in range(n):
                pos = _skip_payload(data, pos, pt >> 4)
                pos = _skip_payload(data, pos, pt & 0x0F)
        return pos
    if ftype == FT_MESSAGE:
        _, pos = walk(data, pos, nested=True)
        return pos
    raise WalkError("type %d cannot be skipped" % ftype)


def walk(data, pos=0, nested=False):
    """Returns ([(tag, type), ...], end position) of the body at pos. A nested
    body must end with 0x0C (consumed); a top-level one ends with the data."""
    fields, last = [], 0
    while pos < len(data):
        h = data[pos]
        if h == FT_MESSAGE_STOP:
            if not nested:
                raise WalkError("end byte outside a nested structure")
            return fields, pos + 1
        ftype = h & 0x0F
        if h >> 4 == 15:
            pos = _take(data, pos, 3)
            tag = (data[pos - 2] << 8) | data[pos - 1]
        else:
            tag = last + (h >> 4)
            pos += 1
        if fields and tag <= last:
            raise WalkError("tag %d after tag %d" % (tag, last))
        last = tag
        fields.append((tag, ftype))
        pos = _skip_payload(data, pos, ftype)
    if nested:
        raise WalkError("nested structure without its end byte")
    return fields, pos


def header_type(word, value):
    """The header type a writer uses for a member of this type and value."""
    kind = parse_type(word)
    if kind[0] != "scalar":
        return {"list": FT_LIST, "map": FT_MAP, "struct": FT_MESSAGE}[kind[0]]
    if word == "bool":
        return FT_TRUE if value else FT_FALSE
    if word in NUMBER_RANGES:
        return FT_ZERO if value == 0 else FT_VARINT
    return {"float": FT_FLOAT, "double": FT_DOUBLE, "string": FT_STRING,
            "bytes": FT_BYTES}[word]


# --- Self-test: known encodings. ---

def h(text):
    return bytes.fromhex(text.replace(" ", ""))


def _catalogue():
    import tables
    return {s["name"]: s["fields"] for s in tables.STRUCTURES}


def _defaults(name, cat):
    """Default-constructed structure, built from the catalogue's defaults."""
    value = {}
    for row in cat[name]:
        word, default = row[2], row[4]
        value[row[1]] = _defaults(word, cat) if parse_type(word)[0] == "struct" \
            else (type(default)(default) if isinstance(default, (list, dict)) else default)
    return value


def _with(name, cat, **changes):
    value = _defaults(name, cat)
    for k, v in changes.items():
        if k not in value:
            raise KeyError("%s has no field %s" % (name, k))
        value[k] = v
    return value


def _header_bytes(tag_before, tag, ftype):
    w = Writer()
    w.last_tag = tag_before
    w.header(tag, ftype)
    return bytes(w.out)


def known_encodings():
    """(label, produced bytes, expected bytes) for every known encoding."""
    cat = _catalogue()
    cases = []

    def case(label, produced, expected_hex):
        cases.append((label, bytes(produced), h(expected_hex)))

    # Format rules on a small example structure.
    cat["Example"] = [(0, "n", "int"), (1, "s", "string"), (2, "l", "list<int>")]
    cat["Outer"] = [(4, "i", "int"), (5, "e", "Example")]
    example = {"n": 150, "s": "abc", "l": [1, -2]}
    case("structure on its own", encode("Example", example, cat),
         "03 AC 02 16 03 61 62 63 18 02 03 02 03")
    case("structure nested at tag 5", encode("Outer", {"i": 7, "e": example}, cat),
         "43 0E 1B 03 AC 02 16 03 61 62 63 18 02 03 02 03 0C")
    case("tag 200 after tag 43, type 3", _header_bytes(43, 200, FT_VARINT), "F3 00 C8")
    case("tag 15 first in a stream", _header_bytes(0, 15, FT_VARINT), "F3 00 0F")
    w = Writer()
    w.field(0, "int", 0, cat)
    case("int 0 at tag 0", w.out, "00")
    w = Writer()
    w.field(2, "int", 5, cat)
    w.field(3, "bool", True, cat)
    case("bool true at tag 3 after tag 2", w.out[2:], "12")
    w = Writer()
    w.field(1, "int", 0, cat)
    w.field(2, "list<int>", [], cat)
    case("empty list at tag 2 after tag 1", w.out[1:], "18 00")
    case("int -1", number_payload("int", -1), "01")
    most_negative = number_payload("long", -2**63)
    case("most negative long", most_negative, "FF FF FF FF FF FF FF FF FF 01")
    case("largest unsigned int", number_payload("unsigned int", 2**32 - 1), "FE FF FF FF 1F")
    out = bytearray()
    write_list(out, "long", [0, 1], cat)
    case("numbers inside lists are always varints", out, "02 03 00 02")
    out = bytearray()
    write_map(out, "string", "string", {}, cat)
    case("empty map has no pair-type byte", out, "00")

    # Envelope frames.
    reply = _with("vqbase::RequestPacket", cat, version=3, requestId=7,
                  servantName="pp", funcName="qryback")
    case("reply frame", encode_frame(reply, {"": attribute_value("int", 0, cat)}, cat),
         "00 00 00 24 13 06 10 10 13 0E 16 02 70 70 16 07 71 72 79 62 61 63 6B"
         " 17 06 0A 01 67 00 01 00 10 1A 00 1A 00")
    hb_req = attribute_value("QUOTE::Heartbeat", _defaults("QUOTE::Heartbeat", cat), cat)
    case("heartbeat request structure as attribute", hb_req, "0B 00 0C")
    ipc = attribute_value("BEC::RequestDetail", _with(
        "BEC::RequestDetail", cat, type=2, subType=8, clientId="G", pipeId="G"), cat)
    case("heartbeat routing details as attribute", ipc,
         "0B 03 04 13 10 36 01 47 16 01 47 16 00 0C")
    hb = _with("vqbase::RequestPacket", cat, version=3, requestId=1,
               servantName="quote", funcName="heartbeat")
    case("heartbeat frame", encode_frame(hb, {"req": hb_req, "ipc": ipc}, cat),
         "00 00 00 41 13 06 10 10 13 02 16 05 71 75 6F 74 65 16 09 68 65 61 72 74"
         " 62 65 61 74 17 1E 0A 02 67 03 69 70 63 0E 0B 03 04 13 10 36 01 47 16 01"
         " 47 16 00 0C 03 72 65 71 03 0B 00 0C 10 1A 00 1A 00")
    no_attr = encode_frame(_with("vqbase::RequestPacket", cat, version=3, servantName="a",
                                 funcName="b"), {}, cat)
    case("envelope without attributes", no_attr[-9:], "17 02 0A 00 10 1A 00 1A 00")
    case("routing details type 2 subtype 9", attribute_value("BEC::RequestDetail", _with(
        "BEC::RequestDetail", cat, type=2, subType=9, clientId="G", pipeId="G"), cat),
        "0B 03 04 13 12 36 01 47 16 01 47 16 00 0C")

    # Catalogue structures.
    case("default VerifyCode", encode("BEC::VerifyCode", _defaults("BEC::VerifyCode", cat), cat),
         "00 16 00 16 00 16 00")
    case("KLineReq frequency 4 count 1000", encode("BEC::KLineReq", _with(
        "BEC::KLineReq", cat, frequency=4, count=1000), cat),
        "06 00 13 08 10 10 13 D0 0F 12 17 00 F1 00 C8")
    case("default KLineDateReq", encode("BEC::KLineDateReq", _defaults("BEC::KLineDateReq", cat), cat),
         "06 00 10 10 16 00 16 00 12")
    sq = encode("BEC::SecQuote", _defaults("BEC::SecQuote", cat), cat)
    od = encode("BEC::OtherData", _defaults("BEC::OtherData", cat), cat)
    tail = h("FB 00 C8") + od + h("0C 14") + struct.pack(">f", 0.0)
    case("SecQuote otherData header and float201 header", sq[-len(tail):], tail.hex())
    case("default HoliDayReq as attribute", attribute_value(
        "QUOTE::HoliDayReq", _defaults("QUOTE::HoliDayReq", cat), cat), "0B 03 C6 01 10 0C")
    case("HoliDayReq market 1 year 2020 as attribute", attribute_value(
        "QUOTE::HoliDayReq", _with("QUOTE::HoliDayReq", cat, market=1, year=2020), cat),
        "0B 03 02 13 C8 1F 0C")
    case("FinaValueInfo 1, 0, 1.5, empty", encode("VJQUOTE::FinaValueInfo", _with(
        "VJQUOTE::FinaValueInfo", cat, valueType=1, doubleValue=1.5), cat),
        "03 02 10 15 3F F8 00 00 00 00 00 00 16 00")
    case("FinaFactorDataRsp with empty values", encode("VJQUOTE::FinaFactorDataRsp",
         _defaults("VJQUOTE::FinaFactorDataRsp", cat), cat), "06 00 1A 00")
    case("FinaFactorDataRsp with one code and no days", encode("VJQUOTE::FinaFactorDataRsp",
         _with("VJQUOTE::FinaFactorDataRsp", cat, values={"A": {}}), cat),
         "06 00 1A 01 6A 01 41 00")
    info = _with("VJQUOTE::FinaValueInfo", cat, valueType=2, intValue=5)
    case("FinaFactorDataRsp nested map", encode("VJQUOTE::FinaFactorDataRsp",
         _with("VJQUOTE::FinaFactorDataRsp", cat, values={"A": {20200102: info}}), cat),
         "06 00 1A 01 6A 01 41 01 3B" + varint(zigzag64(20200102)).hex()
         + "03 04 13 0A 15 00 00 00 00 00 00 00 00 16 00 0C")
    case("default QueryReq", encode("PProtocol::QueryReq", _defaults("PProtocol::QueryReq", cat), cat),
         "00 10 10 16 00 10 10 12 16 00 17 00 18 00 10")
    case("default LogInfo", encode("PProtocol::LogInfo", _defaults("PProtocol::LogInfo", cat), cat),
         "00 16 00 10 16 00 16 00 16 00")
    case("default BackResultRsp", encode("PProtocol::BackResultRsp",
         _defaults("PProtocol::BackResultRsp", cat), cat), "00 10 16 00 10")
    return cases


def known_properties():
    """(label, passed) for facts about the catalogue that are not byte strings."""
    cat = _catalogue()
    checks = []
    login = encode("BEC::LoginReq", _defaults("BEC::LoginReq", cat), cat)
    tags = [t for t, _ in walk(login)[0]]
    checks.append(("default LoginReq carries its nine fields", tags == list(range(9))))
    third = encode("BEC::ThirdLoginInfo", _defaults("BEC::ThirdLoginInfo", cat), cat)
    checks.append(("default LoginReq: enum3 1, bool8 true",
                   login.endswith(h("13 02 1B") + third + h("0C 17 00 16 00 10 12"))))
    user = encode("BEC::UserInfo", _defaults("BEC::UserInfo", cat), cat)
    checks.append(("default LoginReq: nested userInfo with bool9 true",
                   login.startswith(h("0B") + user) and user.endswith(h("10 12"))))
    kl = walk(encode("BEC::KLineReq", _defaults("BEC::KLineReq", cat), cat))[0]
    checks.append(("default KLineReq: tags 0 to 6 and 200, bool5 true, bool200 false",
                   kl == [(0, 6), (1, 0), (2, 0), (3, 0), (4, 0), (5, 2), (6, 7), (200, 1)]))
    desc = walk(encode("QUOTE::VJQuoteSortDesc", _defaults("QUOTE::VJQuoteSortDesc", cat), cat))[0]
    checks.append(("VJQuoteSortDesc writes 58 fields, tags 0 to 57",
                   [t for t, _ in desc] == list(range(58))))
    ffr = walk(encode("VJQUOTE::FinaFactorDataReq", _defaults("VJQUOTE::FinaFactorDataReq", cat), cat))[0]
    checks.append(("default FinaFactorDataReq carries seven fields", len(ffr) == 7))
    qrb = encode("PProtocol::QueryReqBackResult", _defaults("PProtocol::QueryReqBackResult", cat), cat)
    checks.append(("default QueryReqBackResult writes flag and flag2 true",
                   [f for f in walk(qrb)[0] if f[0] in (5, 6)] == [(5, 2), (6, 2)]))
    import gen_expected
    checks.append(("empty RequestPacket body misses tag 1",
                   gen_expected.empty_body_error("vqbase::RequestPacket")
                   == "BaseInputStream field not found:1 0 3"))
    cat["Example"] = [(0, "i", "int", False, 0, False), (5, "s", "string", True, "", False)]
    gen_expected.CATALOGUE["Example"] = cat["Example"]
    try:
        checks.append(("a missing string at tag 5 reports 5 0 6",
                       gen_expected.empty_body_error("Example")
                       == "BaseInputStream field not found:5 0 6"))
    finally:
        del gen_expected.CATALOGUE["Example"]
    return checks


def run_self_test(verbose=False):
    passed = failed = 0
    for label, produced, expected in known_encodings():
        if produced == expected:
            passed += 1
        else:
            failed += 1
            print("FAIL %s\n  got      %s\n  expected %s" % (label, produced.hex(" ").upper(),
                                                          expected.hex(" ").upper()))
    for label, ok in known_properties():
        if ok:
            passed += 1
        else:
            failed += 1
            print("FAIL " + label)
    try:
        import gen_expected
        problems = gen_expected.check_cases()
    except Exception as e:  # a broken generator is a failure, not a crash
        problems = ["catalogue cases: %s: %s" % (type(e).__name__, e)]
    for p in problems:
        print("FAIL " + p)
    failed += len(problems)
    passed += 0 if problems else 1
    print("%d passed, %d failed" % (passed, failed))
    return failed == 0


def test_known_encodings():
    bad = [(l, p.hex(), e.hex()) for l, p, e in known_encodings() if p != e]
    assert not bad


def test_known_properties():
    assert [l for l, ok in known_properties() if not ok] == []


def test_catalogue_cases():
    import gen_expected
    assert gen_expected.check_cases() == []


if __name__ == "__main__":
    sys.dont_write_bytecode = True  # leave no cache beside the sources
    sys.path.insert(0, __import__("os").path.dirname(__import__("os").path.abspath(__file__)))
    if sys.argv[1:] != ["--self-test"]:
        print("usage: refenc.py --self-test", file=sys.stderr)
        sys.exit(2)
    sys.exit(0 if run_self_test() else 1)
