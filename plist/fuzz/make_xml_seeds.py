#!/usr/bin/env python3
"""Writes the seeds of xml_validation_fuzzer into xml_corpus/: property lists
written by Python's plistlib, and hand-made documents at the edges of the
lexical forms and the element structure that plistlib never writes.

    /usr/bin/python3 plist/fuzz/make_xml_seeds.py
"""
import datetime
import os
import plistlib

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "xml_corpus")


def plist(value):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0">\n'
            + value + "\n</plist>\n").encode()


def main():
    os.makedirs(OUT, exist_ok=True)
    seeds = {}
    # plistlib's own documents: every kind of value, nested.
    seeds["plistlib_types"] = plistlib.dumps({
        "Name": "Ada's iPhone", "Count": -42, "Big": 2**63 - 1, "Ratio": 0.125,
        "When": datetime.datetime(2024, 2, 29, 23, 59, 59), "Yes": True, "No": False,
        "Data": bytes(range(40)), "List": [1, "two", [3.5], {}], "Empty": {},
    }, fmt=plistlib.FMT_XML)
    seeds["plistlib_manifest"] = plistlib.dumps({
        "Data": plistlib.dumps({"Applications": {"org.example.arborist": {
            "Files": ["Documents/Graphs/a.gv", "Documents/Graphs/b.gv"]}}},
            fmt=plistlib.FMT_XML),
        "IsEncrypted": False,
    }, fmt=plistlib.FMT_XML)
    # Lexical forms at their edges, accepted and rejected.
    for i, form in enumerate([
            "<integer> +007 </integer>", "<integer>-</integer>",
            "<integer>1234567890123456789012345</integer>",
            "<real>-INF</real>", "<real> NaN </real>", "<real>1.e+</real>", "<real>.5E-3</real>",
            "<date>2024-02-29T24:00:00Z</date>", "<date>-12345-12-31+14:00</date>",
            "<date>2023-02-29</date>", "<date>2024-01-01T10:00:59.99999</date>",
            "<date> 2024-01-01 </date>", "<date>10:00:00</date>",
            "<data>QUI=</data>", "<data>QUJ=</data>", "<data>Q Q = =</data>",
            "<data>!!!!</data>", "<data>A===</data>",
            "<true/>", "<false> </false>", "<string> <!-- c --> x </string>",
            "<string><![CDATA[a<b]]>&amp;&#x263A;</string>",
            "<dict><key>a</key><!-- c --><array/><key>b</key></dict>",
            "<dict><string>x</string></dict>", "<array>text</array>",
            "<dict><![CDATA[ ]]></dict>", "<array><key>k</key></array>",
            "<string>a<b/></string>", "<true>x</true>", "<dict/><dict/>", ""]):
        seeds["form_%02d" % i] = plist(form)
    seeds["version_bad"] = b'<plist version="2.0" extra="1"><dict/></plist>'
    seeds["attribute"] = b'<plist><dict x:a="1" xmlns:x="urn:a"/></plist>'
    seeds["namespaced"] = b'<plist xmlns="urn:x"><dict/></plist>'
    seeds["root_dict"] = b"<dict><key>Path</key><string>x</string></dict>"
    seeds["entities"] = (b'<?xml version="1.0"?>\n<!DOCTYPE plist [<!ENTITY g "Graphs">'
                         b'<!ENTITY i "<integer>1</integer>">]>\n'
                         b"<plist><array><string>&g;</string>&i;&i;</array></plist>\n")
    seeds["crlf"] = plist("<dict>\r\n\t<key>a</key>\r\n\t<integer>x</integer>\r\n</dict>")
    seeds["utf16"] = ('<?xml version="1.0" encoding="UTF-16"?>'
                      "<plist><real>1.5.</real></plist>").encode("utf-16")
    for name, data in seeds.items():
        with open(os.path.join(OUT, name + ".xml"), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
