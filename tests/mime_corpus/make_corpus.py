#!/usr/bin/env python3
"""Writes the mail message corpus of the MIME tests and its expected values.

Run once; its output (the messages and expected.tsv) is kept in the
repository:  python3 tests/mime_corpus/make_corpus.py

Python's standard email package parses every message and gives the tree
of parts, content types, transfer encodings, file names and the decoded
bytes of every leaf. This script lays that tree out the way the message
index lists sections:
  - a header block section (kind 0) for the message and for every
    embedded message, typed as the multipart it opens, else as a header
    block;
  - a container section (kind 1) for every multipart that is not the top
    of a message; AppleDouble multiparts and their header parts are hidden;
  - a leaf section (kind 2) for every other part; a uuencoded block inside a
    plain text leaf is split out as a leaf of its own (decoded here with
    binascii), with the text before and after it as leaves.
Byte offsets come from the raw message: a leaf's range is where Python's
raw payload lies in the bytes. Containers' lengths are not compared.

expected.tsv: one line per section, tab-separated:
  message kind start length encoding content-type file-name decoded
with file-name and decoded bytes in hex ("-" for none).
"""
import binascii
import email
import email.header
import email.utils
import os
import random
import re

HERE = os.path.dirname(os.path.abspath(__file__))

HEADER_TYPE = "text/rfc822-headers"
ENCODINGS = {"7bit": 0, "8bit": 1, "quoted-printable": 2, "base64": 3, "x-uuencode": 4, "uuencode": 5}


def crlf(text):
    return text.replace("\n", "\r\n").encode("latin-1")


def lf(text):
    return text.encode("latin-1")


def b64_lines(data, width=76):
    enc = binascii.b2a_base64(data, newline=False).decode()
    return "\n".join(enc[i:i + width] for i in range(0, len(enc), width))


def uu_block(name, data):
    lines = ["begin 644 " + name]
    for i in range(0, len(data), 45):
        lines.append(binascii.b2a_uu(data[i:i + 45], backtick=True).decode().rstrip("\n"))
    lines += ["`", "end"]
    return "\n".join(lines)


rng = random.Random(20261226)
BLOB = bytes(rng.randrange(256) for _ in range(700))
SMALL = bytes(rng.randrange(256) for _ in range(100))

MESSAGES = {}

MESSAGES["plain.eml"] = crlf("""From: Ann <ann@example.org>
To: Bob <bob@example.org>
Subject: Plain note
Date: Sat, 26 Dec 2026 10:00:00 +0000

Hello Bob,
this is a message without any MIME field.
Ann
""")

MESSAGES["mixed.eml"] = crlf("""From: ann@example.org
To: bob@example.org
Subject: Report
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="outer-1"

This is the preamble.
--outer-1
Content-Type: text/plain; charset=utf-8

See the attached report.
--outer-1
Content-Type: application/octet-stream
Content-Transfer-Encoding: base64
Content-Disposition: attachment; filename="report.bin"

""" + b64_lines(BLOB) + """
--outer-1--
This is the epilogue.
""")

MESSAGES["lf_only.eml"] = MESSAGES["mixed.eml"].replace(b"\r\n", b"\n")

MESSAGES["alt_in_mixed.eml"] = crlf("""From: ann@example.org
Subject: Pictures
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary=mix

--mix
Content-Type: multipart/alternative; boundary="alt"

--alt
Content-Type: text/plain; charset=us-ascii
Content-Transfer-Encoding: quoted-printable

Caf=E9 tonight? The price is 5 =3D 5, and this line is soft=
ly broken.
--alt
Content-Type: text/html; charset=us-ascii

<p>Caf&eacute; tonight?</p>
--alt--

--mix
Content-Type: image/png; name="dot.png"
Content-Transfer-Encoding: base64

""" + b64_lines(SMALL) + """
--mix--
""")

MESSAGES["rfc822.eml"] = crlf("""From: ann@example.org
Subject: Fwd: minutes
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="fwd"

--fwd
Content-Type: text/plain

Forwarding the minutes below.
--fwd
Content-Type: message/rfc822

From: carl@example.org
Subject: =?utf-8?B?TWludXRlcyDDvGJlcg==?= the meeting
Date: Fri, 25 Dec 2026 09:00:00 +0000

The minutes of the meeting.
Nothing was decided.
--fwd
Content-Type: message/rfc822

From: dora@example.org
Subject: MIME inside
MIME-Version: 1.0
Content-Type: text/plain; charset=iso-8859-1
Content-Transfer-Encoding: quoted-printable

Gr=FC=DFe aus Berlin
--fwd--
""")

MESSAGES["digest.eml"] = crlf("""From: list@example.org
Subject: Digest 12
MIME-Version: 1.0
Content-Type: multipart/digest; boundary="dg"

--dg

From: eve@example.org
Subject: first post

First post body.
--dg

From: fay@example.org
Subject: second post

Second post body,
two lines.
--dg--
""")

MESSAGES["uuencode.eml"] = crlf("""From: gus@example.org
Subject: the file

Here is the file you asked for.

""" + uu_block("data.bin", SMALL) + """

Regards, Gus
""")

MESSAGES["uuencode_first.eml"] = crlf("""From: gus@example.org
Subject: only the file


""" + uu_block("only.bin", BLOB[:200]) + """
""")

MESSAGES["appledouble.eml"] = crlf("""From: mac@example.org
Subject: Mac file
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="m1"

--m1
Content-Type: text/plain

A file from a Mac.
--m1
Content-Type: multipart/appledouble; boundary="ad"

--ad
Content-Type: application/applefile; name="Budget Plan"
Content-Transfer-Encoding: base64

""" + b64_lines(SMALL[:40]) + """
--ad
Content-Type: application/octet-stream
Content-Transfer-Encoding: base64

""" + b64_lines(BLOB[:300]) + """
--ad--
--m1--
""")

MESSAGES["encoded_words.eml"] = crlf("""From: =?iso-8859-1?Q?J=F6rg?= <joerg@example.org>
Subject: =?utf-8?Q?Gr=C3=BC=C3=9Fe_und?= =?utf-8?B?IEvDvHNzZQ==?=
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="ew"

--ew
Content-Type: text/plain; charset=utf-8
Content-Transfer-Encoding: 8bit

Body text.
--ew
Content-Type: application/pdf
Content-Transfer-Encoding: base64
Content-Disposition: attachment; filename="=?utf-8?Q?R=C3=A9sum=C3=A9.pdf?="

""" + b64_lines(SMALL[:60]) + """
--ew
Content-Type: application/pdf; name="=?utf-8?B?w5xiZXJzaWNodC5wZGY=?="
Content-Transfer-Encoding: base64

""" + b64_lines(SMALL[60:]) + """
--ew--
""")

MESSAGES["params.eml"] = crlf("""From: ann@example.org
Subject: parameters
MIME-Version: 1.0
Content-Type: multipart/mixed;
 boundary="semi;colon=b";
 charset=us-ascii

--semi;colon=b
Content-Type: text/plain; charset="us-ascii"; format=flowed

Parameters in quotes.
--semi;colon=b
Content-Type: application/octet-stream;
\tname="annual report 2026.txt"
Content-Disposition: attachment;
    filename="annual report 2026.txt";
    size=42

The annual report.
--semi;colon=b--
""")

MESSAGES["qp_b64.eml"] = crlf("""From: ann@example.org
Subject: encodings
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="enc"

--enc
Content-Type: text/plain; charset=utf-8
Content-Transfer-Encoding: quoted-printable

A long line that is broken softly at the end of this line, and it goes =
on here. Equals: =3D, tab at end=09
Snake_case stays; =C3=A4 is two bytes.
--enc
Content-Type: application/octet-stream
Content-Transfer-Encoding: base64

""" + b64_lines(BLOB[:500], width=60) + """
--enc
Content-Type: text/plain
Content-Transfer-Encoding: base64

""" + b64_lines(b"short text\r\n") + """
--enc--
""")

MESSAGES["mixed_eol_text.eml"] = (crlf("""From: ann@example.org
Subject: mixed line ends
MIME-Version: 1.0
Content-Type: text/plain

""") + b"first line ends in CR LF\r\nsecond in LF\nthird in CR LF\r\n")

MESSAGES["mixed_eol_multipart.eml"] = (crlf("""From: ann@example.org
Subject: mixed line ends in parts
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="me"

""") + lf("""--me
Content-Type: text/plain

LF-only part.
--me--
"""))

MESSAGES["unclosed.eml"] = crlf("""From: ann@example.org
Subject: never closed
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="nc"

--nc
Content-Type: text/plain

First part.
--nc
Content-Type: text/plain

Second part runs to the end.
""")

MESSAGES["boundary_absent.eml"] = crlf("""From: ann@example.org
Subject: boundary never used
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="gone"

The body has no boundary line at all.
Second line.
""")

MESSAGES["no_boundary_param.eml"] = crlf("""From: ann@example.org
Subject: boundary parameter missing
MIME-Version: 1.0
Content-Type: multipart/mixed

--anything
Content-Type: text/plain

Text.
""")

MESSAGES["cut_header.eml"] = crlf("""From: ann@example.org
To: bob@example.org
Subject: the header is cut in the mid""").rstrip(b"\r\n")

MESSAGES["cut_part_header.eml"] = crlf("""From: ann@example.org
Subject: part header cut
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="cp"

--cp
Content-Type: text/plain

Complete part.
--cp
Content-Type: application/octet-stream; name="half""").rstrip(b"\r\n")

MESSAGES["empty.eml"] = b""

MESSAGES["empty_first_line.eml"] = crlf("""
No header lines: this is all body.
""")

# Binary garbage without colons, so neither parser sees a header line.
MESSAGES["garbage.bin"] = b"x" + bytes(b for b in (rng.randrange(256) for _ in range(3000)) if b != ord(":"))

# Mail as it really comes: damaged base64, RFC 2231 names, typed digest
# parts, bare LF parts in a CR LF message, odd boundaries, forwarded messages.
STRAY = bytes(rng.randrange(256) for _ in range(2993))
_stray = b64_lines(STRAY)
MESSAGES["b64_stray.eml"] = crlf("""From: ann@example.org
Subject: one stray byte
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="s"

--s
Content-Type: application/octet-stream; name="data.bin"
Content-Transfer-Encoding: base64

""" + _stray[:300] + "." + _stray[300:] + """
--s
Content-Type: text/plain
Content-Transfer-Encoding: base64

SGk
--s--
""")

MESSAGES["empty_part.eml"] = crlf("""From: ann@example.org
Subject: an empty part
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="e"

--e
Content-Type: text/plain

before
--e
Content-Type: text/plain

--e
Content-Type: text/plain

after
--e--
""")

MESSAGES["digest_typed.eml"] = crlf("""From: list@example.org
Subject: Digest 13
MIME-Version: 1.0
Content-Type: multipart/digest; boundary="dg"

--dg
Content-Type: text/plain

Table of contents: two posts.
--dg

From: eve@example.org
Subject: first post

First post body.
--dg

From: fay@example.org
Subject: second post

Second post body.
--dg--
""")

MESSAGES["lf_part_in_crlf.eml"] = crlf("""From: ann@example.org
Subject: one part with bare LF
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="m"

--m
Content-Type: text/plain

CR LF part.
""") + lf("""--m
Content-Type: text/plain

LF part.
--m
Content-Type: text/plain

Second LF part.
""") + crlf("""--m
Content-Type: text/plain

Third part.
--m
Content-Type: application/octet-stream
Content-Transfer-Encoding: base64
Content-Disposition: attachment; filename="small.bin"

""" + b64_lines(SMALL) + """
--m--
""")

MESSAGES["rfc2231.eml"] = crlf("""From: ann@example.org
Subject: long names
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="r"

--r
Content-Type: application/pdf
Content-Transfer-Encoding: base64
Content-Disposition: attachment; filename*=UTF-8''R%C3%A9sum%C3%A9%20final.pdf

QUJD
--r
Content-Type: application/pdf
Content-Transfer-Encoding: base64
Content-Disposition: attachment;
 filename*0*=iso-8859-1'de'%DCbersicht%20;
 filename*1*=Teil%20;
 filename*2=zwei.pdf

QUJD
--r--
""")

MESSAGES["encoded_boundary.eml"] = crlf("""From: ann@example.org
Subject: a boundary like an encoded word
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="=?utf-8?q?x?="

--=?utf-8?q?x?=
Content-Type: text/plain

first
--=?utf-8?q?x?=
Content-Type: text/plain

second
--=?utf-8?q?x?=--
""")

MESSAGES["dash_space.eml"] = crlf("""From: ann@example.org
Subject: lines that only look like delimiters
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="look"

--look
Content-Type: text/plain

Keep reading:
-- look
--look here
--look	
Content-Type: text/plain

last
--look-- 	
""")

MESSAGES["forwarded_attachment.eml"] = crlf("""From: ann@example.org
Subject: Fwd: minutes
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="fa"

--fa
Content-Type: text/plain

The forwarded message is attached.
--fa
Content-Type: message/rfc822
Content-Disposition: attachment; filename="forwarded.eml"

From: carl@example.org
Subject: minutes
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="inner"

--inner
Content-Type: text/plain

The minutes.
--inner--
--fa
Content-Type: text/plain

After the forwarded message.
--fa--
""")


# --- the expected sections ------------------------------------------------

BLANK = re.compile(rb"\r?\n(\r?\n)")
BEGIN = re.compile(rb"^begin ([0-7]+) +(\S.*?)\s*$")


def header_range(raw, start):
    """Length of the header block at start and the offset of its body."""
    if raw[start:start + 2] == b"\r\n":
        return 0, start + 2
    if raw[start:start + 1] == b"\n":
        return 0, start + 1
    m = BLANK.search(raw, start)
    if not m:
        return len(raw) - start, len(raw)
    return m.start(1) - start, m.end()


def encoding_code(part):
    return ENCODINGS.get(str(part.get("Content-Transfer-Encoding", "")).strip().lower(), 6)


def decoded_name(value):
    if value is None:
        return b""
    if isinstance(value, tuple):  # RFC 2231
        return email.utils.collapse_rfc2231_value(value).encode("utf-8")
    return str(email.header.make_header(email.header.decode_header(str(value)))).encode("utf-8")


def payload_bytes(part):
    p = part._payload  # the undecoded text, bytes kept as surrogates
    return p.encode("ascii", "surrogateescape") if isinstance(p, str) else b""


class Layout:
    def __init__(self, name, raw):
        self.name, self.raw, self.rows = name, raw, []

    def add(self, kind, start, length, encoding, ctype, fname=b"", decoded=None):
        self.rows.append([kind, start, length, encoding, ctype, fname, decoded])

    def message(self, msg, header_start, top):
        hlen, body = header_range(self.raw, header_start)
        if top and not msg.keys() and hlen:
            hlen, body = 0, 0  # no header line at all: all of it is body
        ctype = msg.get_content_type()
        is_mime = "MIME-Version" in msg or "Content-Type" in msg
        multipart = msg.get_content_maintype() == "multipart"
        hidden = ctype == "multipart/appledouble"
        self.add(0, header_start, hlen, 0, ctype if multipart and not hidden else HEADER_TYPE)
        if not is_mime:
            self.leaf(msg, body, 1, "text/plain", len(self.raw) if top else None)
        else:
            self.part(msg, body, True, len(self.raw) if top else None)

    def leaf(self, part, start, encoding, ctype, end=None, fname=b""):
        raw_payload = payload_bytes(part)
        if end is not None:
            length = end - start
        else:
            length = len(raw_payload)
        if raw_payload and self.raw[start:start + len(raw_payload)] != raw_payload:
            raise SystemExit("%s: payload not at %d" % (self.name, start))
        decoded = part.get_payload(decode=True) or b""
        if encoding in (0, 1, 4, 6) and re.search(rb"(?m)^begin [0-7]+ ", raw_payload):
            if self.uuencoded(raw_payload, start, encoding, ctype, fname):
                return
        self.add(2, start, length, encoding, ctype, fname, decoded)

    def uuencoded(self, text, start, encoding, ctype, fname):
        lines = text.splitlines(keepends=True)
        offset, begin = 0, None
        for i, line in enumerate(lines):
            m = BEGIN.match(line)
            if m:
                begin = (i, offset, m.group(2))
                break
            offset += len(line)
        if begin is None:
            return False
        i, begin_offset, uuname = begin
        data, j, block_end = b"", i + 1, None
        while j < len(lines):
            line = lines[j]
            if line.rstrip(b"\r\n") == b"end":
                block_end = sum(len(x) for x in lines[:j + 1])
                break
            data += binascii.a2b_uu(line.rstrip(b"\r\n"))
            j += 1
        before = text[:begin_offset]
        before_row = self.rows[-1]
        if before.strip():
            self.add(2, start, begin_offset, encoding, ctype, fname, before)
        self.add(2, start + begin_offset, block_end - begin_offset, 4, "application/octet-stream", uuname, data)
        rest_lines = lines[j + 1:]
        rest_offset = block_end
        while rest_lines and not rest_lines[0].strip():
            rest_offset += len(rest_lines.pop(0))
        # With text beside the block, the section before it becomes a
        # multipart when it is no leaf.
        if (before.strip() or rest_lines) and before_row[0] != 2:
            before_row[4] = "multipart/mixed"
        if rest_lines:
            rest = text[rest_offset:]
            self.add(2, start + rest_offset, len(rest), 1, "text/plain", b"", rest)
        return True

    def part(self, part, body, top, end=None, carried=b""):
        ctype = part.get_content_type()
        fname = decoded_name(part.get_param("filename", header="content-disposition") or part.get_param("name"))
        if part.get_content_maintype() == "multipart":
            if not part.is_multipart():
                # No boundary found: the body is placed as text.
                self.add(2, body, (end if end is not None else len(self.raw)) - body, 1, "text/plain", b"",
                         payload_bytes(part))
                return
            appledouble = ctype == "multipart/appledouble"
            if not top and not appledouble:
                self.add(1, body, -1, encoding_code(part), ctype)
            boundary = part.get_boundary().encode()
            cursor = body
            carried = b""
            for child in part.get_payload():
                at = self.raw.find(b"--" + boundary, cursor)
                child_header = self.raw.find(b"\n", at) + 1
                if appledouble and child.get_content_type() == "application/applefile":
                    carried = decoded_name(child.get_param("name"))
                    cursor = child_header
                    continue
                hlen, child_body = header_range(self.raw, child_header)
                forwarded = child.get_content_type() == "message/rfc822" and (
                    child.get_filename() or child.get_content_disposition() == "attachment")
                if forwarded:
                    # A forwarded message given as an attachment is one leaf:
                    # its bytes up to the line end before the next delimiter.
                    m = re.compile(rb"\r?\n--" + re.escape(boundary)).search(self.raw, child_body)
                    end = m.start() if m else len(self.raw)
                    self.add(2, child_body, end - child_body, encoding_code(child), "message/rfc822",
                             decoded_name(child.get_filename()), self.raw[child_body:end])
                elif child.get_content_type() == "message/rfc822":
                    self.message(child.get_payload()[0], child_body, False)
                else:
                    self.part(child, child_body, False, None, carried if appledouble else b"")
                cursor = child_body
            return
        if ctype == "message/rfc822" and top:
            return
        self.leaf(part, body, encoding_code(part), ctype, end, fname or carried)


def main():
    rows = []
    for name in sorted(MESSAGES):
        raw = MESSAGES[name]
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(raw)
        msg = email.message_from_bytes(raw)
        layout = Layout(name, raw)
        layout.message(msg, 0, True)
        for kind, start, length, enc, ctype, fname, decoded in layout.rows:
            rows.append("\t".join([name, str(kind), str(start), str(length), str(enc), ctype,
                                   fname.hex() or "-", "-" if decoded is None else decoded.hex() or "=" ]))
    with open(os.path.join(HERE, "expected.tsv"), "w") as f:
        f.write("\n".join(rows) + "\n")


if __name__ == "__main__":
    main()
