#!/usr/bin/env python3
# SPDX-License-Identifier: ISC
"""Writes the seed corpus of the fuzzers: blobmsg messages the plug-in's
methods take, well-formed and with the slips clients make.

Input layouts, as the fuzzers read them. fuzz_methods: a sequence of calls,
each the method's index in the object's table, a big-endian 16-bit length
and that many bytes of blobmsg attributes. fuzz_blobmsg_parse: one byte whose
bits 2..7 pick the policy (0: every type, then the methods with arguments in
table order) and bits 0..1 misalign the data, then the attributes.
Usage: make_corpus.py CORPUS_DIR"""
import os
import struct
import sys

UNSPEC, ARRAY, TABLE, STRING, INT64, INT32, INT16, INT8, DOUBLE = range(9)
BOOL = INT8
EXTENDED = 0x80000000


def pad4(data):
    return data + b"\0" * (-len(data) % 4)


def attr(type_id, name, value):
    header = pad4(struct.pack(">H", len(name)) + name.encode() + b"\0")
    payload = header + value
    return pad4(struct.pack(">I", EXTENDED | type_id << 24 | (4 + len(payload))) + payload)


def string(name, text):
    return attr(STRING, name, text.encode() + b"\0")


def int32(name, value):
    return attr(INT32, name, struct.pack(">i", value))


def int64(name, value):
    return attr(INT64, name, struct.pack(">q", value))


def boolean(name, value):
    return attr(BOOL, name, bytes([value]))


def table(name, *members):
    return attr(TABLE, name, b"".join(members))


# Method indexes in the plug-in's table; policies with arguments in that order.
# The fuzzers refuse to start when the table has another order
# (seeded_method_order in fuzzed_plugin.cc).
SET_PROCESS, SET_INFO, SET_MODEMS, SET_KIV, SET_CRONTAB = range(5)
GET_PROCESS, GET_INFO, RESET_INFO, DELETE_FIRMWARE = range(5, 9)
EVERY_TYPE_POLICY = 0

SET_INFO_ALL = (string("fw", "fw-2.0.bin") + int32("fw_size", 123456)
                + string("fw_stable", "fw-1.9.bin") + int32("fw_stable_size", 120000)
                + string("connstate", "online") + int64("timestamp", 5000000000)
                + boolean("collect", 1))
MODEM_ENTRY = (string("id", "1") + int32("modem_size", 4096) + string("modem", "m1.bin")
               + string("modem_version", "1.0.2"))

CALLS = {
    "set_process": [(SET_PROCESS, int32("percents", 55) + string("process", "download"))],
    "set_process-percents-as-string": [(SET_PROCESS, string("percents", "55"))],
    "set_info-all": [(SET_INFO, SET_INFO_ALL), (GET_INFO, b"")],
    "set_info-small-timestamp": [(SET_INFO, int32("timestamp", 5) + int32("collect", 1))],
    "set_info-negative-size": [(SET_INFO, int32("fw_size", -1) + string("fw", ""))],
    # A string member that outgrew its first value, then set to "".
    "set_info-long-then-empty": [(SET_INFO, string("fw", "a firmware name longer than before")),
                                 (SET_INFO, string("fw", "")), (GET_INFO, b"")],
    "set_modems": [(SET_MODEMS, MODEM_ENTRY), (GET_INFO, b"")],
    "set_modems-twice-then-reset": [(SET_MODEMS, MODEM_ENTRY), (SET_MODEMS, MODEM_ENTRY),
                                    (RESET_INFO, b""), (SET_MODEMS, MODEM_ENTRY)],
    "set_modems-no-id": [(SET_MODEMS, int32("modem_size", 2048) + string("modem", "m2.bin"))],
    "set_modems-no-size": [(SET_MODEMS, string("modem", "m3.bin"))],
    "set_kiv": [(SET_KIV, string("mac", "aa:bb:cc:dd:ee:ff") + string("firmware", "k1")
                 + string("stable_firmware", "k0")), (GET_INFO, b"")],
    "set_kiv-named-like-a-member": [(SET_KIV, string("mac", "fw") + string("firmware", "k1")
                                     + string("stable_firmware", "k0")),
                                    (SET_INFO, string("fw", "x"))],
    "set_crontab-enable-disable": [(SET_CRONTAB, boolean("enable", 1)),
                                   (SET_CRONTAB, boolean("enable", 0))],
    "get_process": [(GET_PROCESS, b"")],
    "delete_firmware": [(DELETE_FIRMWARE, b"")],
}

EVERY_TYPE = (attr(UNSPEC, "unspec", b"") + attr(ARRAY, "array", string("", "a") + int32("", 1))
              + table("table", int32("x", 1)) + string("string", "text")
              + int64("int64", -2) + int32("int32", 7) + attr(INT16, "int16", b"\x01\x02")
              + boolean("bool", 1) + attr(DOUBLE, "double", struct.pack(">d", 1.5))
              + attr(INT16, "cast", b"\xff\xfe") + string("", "empty name")
              # A non-extended attribute: checked, then skipped.
              + struct.pack(">I", 4))

PARSE = {
    "every-type": (EVERY_TYPE_POLICY << 2, EVERY_TYPE),
    "every-type-misaligned": (EVERY_TYPE_POLICY << 2 | 1, EVERY_TYPE),
    "truncated": (EVERY_TYPE_POLICY << 2, EVERY_TYPE[:37]),
    "length-two": (EVERY_TYPE_POLICY << 2, struct.pack(">I", EXTENDED | STRING << 24 | 2)),
    "set_info": ((1 + SET_INFO) << 2 | 2, SET_INFO_ALL),
    "set_modems": ((1 + SET_MODEMS) << 2 | 3, MODEM_ENTRY),
}


def write_seeds(folder, seeds):
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as seed:
            seed.write(data)


def main():
    corpus = sys.argv[1]
    write_seeds(os.path.join(corpus, "methods"),
                {name: b"".join(bytes([method]) + struct.pack(">H", len(message)) + message
                                for method, message in calls)
                 for name, calls in CALLS.items()})
    write_seeds(os.path.join(corpus, "blobmsg_parse"),
                {name: bytes([lead]) + message for name, (lead, message) in PARSE.items()})


main()
