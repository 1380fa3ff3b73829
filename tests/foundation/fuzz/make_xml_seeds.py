#!/usr/bin/env python3
"""Writes the seed inputs of the XML fuzzers into the folder given as the argument."""
import os
import sys

SEEDS = {
    "declaration.xml": '<?xml version="1.0" encoding="UTF-8" standalone="no"?>\n<a x="1">t</a>\n',
    "content.xml": "<a><b y='&amp;&#65;&#x1F600;'/>1 &lt; 2<![CDATA[x<y]]><?pi data?><!-- c --></a>",
    "osis.xml": '<?xml version="1.0" encoding="UTF-8"?>\n<osis><osisText><div type="book" osisID="Gen">'
                '<chapter osisID="Gen.1"><verse osisID="Gen.1.1">In the <transChange type="added">beginning'
                '</transChange> God&#x2019;s &amp; <note>Or, &quot;x&quot;</note>.</verse></chapter></div>'
                "</osisText></osis>\n",
    "plist.xml": '<?xml version="1.0" encoding="UTF-8"?>\n'
                 '<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" '
                 '"http://www.apple.com/DTDs/PropertyList-1.0.dtd">\n'
                 '<plist version="1.0"><array><dict><key>name</key><string>Sky &amp; Sea</string>'
                 "<key>width</key><integer>1920</integer><key>level</key><real>0.5</real>"
                 "<key>dark</key><true/><key>tags</key><array><string>a</string><false/></array>"
                 "</dict></array></plist>\n",
    "doctype.xml": "<!DOCTYPE r SYSTEM 'r.dtd' [\n<!ELEMENT r (h?, (i | n)*, t+)>\n<!ELEMENT i (#PCDATA | b)*>\n"
                   "<!ATTLIST i id ID #REQUIRED k (big|small) 'big' f NOTATION (g) #IMPLIED>\n"
                   "<!ENTITY c \"&#169; %s;\">\n<!ENTITY % s SYSTEM 's.ent'>\n"
                   "<!ENTITY l PUBLIC '-//L//EN' 'l.gif' NDATA g>\n<!NOTATION g PUBLIC 'image/gif'>\n"
                   "%s;\n<!-- in -->\n<?pi in?>\n]>\n<r>&c;</r>",
    "script.html": "<html><script>if (a<b) x();</SCRIPT><p>t</html>",
}

def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, text in SEEDS.items():
        with open(os.path.join(folder, name), "w", encoding="utf-8") as seed:
            seed.write(text)

if __name__ == "__main__":
    main()
