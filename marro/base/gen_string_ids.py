#!/usr/bin/env python3
"""Writes string_id_table.inc: the fixed string ids of the style and document code.

Every name the style and document code compares often gets a small fixed id, so
that selectors, style tables and element lookups compare integers. The ids are
the positions in the list below, group after group; each group states the id
of its first name, which the script checks. The enumerator of a name is
"msid_" followed by the name with "-" read as "_" (-tag-before is
msid__tag_before).

Run from anywhere: python3 marro/base/gen_string_ids.py
"""

import os
import sys

# (group, id of its first name, names in id order separated by white space)
GROUPS = [
    ("HTML, SVG and MathML element names", 0, """
    a abbr acronym address applet area article aside audio b base basefont bdi bdo
    bgsound big blink blockquote body br button canvas caption center cite code col
    colgroup data datalist dd del desc details dfn dialog dir div dl dt em embed
    fieldset figcaption figure footer foreignobject form frame frameset h1 h2 h3 h4 h5
    h6 head header hgroup hr html i iframe image img input ins isindex kbd keygen label
    legend li link listing main malignmark map mark marquee math menu menuitem meta
    meter mglyph mi mn mo ms mtext multicol nav nextid nobr noembed noframes noscript
    object ol optgroup option output p param picture plaintext pre progress q rb rp rt
    rtc ruby s samp script search section select small source spacer span strike strong
    style sub summary sup svg table tbody td template textarea tfoot th thead time title
    tr track tt u ul var video wbr xmp annotation-xml
    """),
    ("tags of the generated elements that carry ::before and ::after content", 152, """
    -tag-before -tag-after
    """),
    ("pseudo-elements", 154, """
    before after
    """),
    ("pseudo-classes", 156, """
    root only-child only-of-type first-child first-of-type last-child last-of-type
    nth-child nth-of-type nth-last-child nth-last-of-type is not lang active hover
    checked disabled enabled focus focus-within empty
    """),
    ("CSS property names", 178, """
    background background-color background-image background-image-baseurl
    background-repeat background-origin background-clip background-attachment
    background-size background-position background-position-x background-position-y
    background-gradient border border-width border-style border-color border-spacing
    -marro-border-spacing-x -marro-border-spacing-y border-top border-right
    border-bottom border-left border-top-style border-right-style border-bottom-style
    border-left-style border-top-width border-right-width border-bottom-width
    border-left-width border-top-color border-right-color border-bottom-color
    border-left-color border-radius border-radius-x border-radius-y
    border-top-left-radius border-top-right-radius border-bottom-right-radius
    border-bottom-left-radius border-top-left-radius-x border-top-right-radius-x
    border-bottom-right-radius-x border-bottom-left-radius-x border-top-left-radius-y
    border-top-right-radius-y border-bottom-right-radius-y border-bottom-left-radius-y
    outline outline-width outline-style outline-color list-style list-style-type
    list-style-position list-style-image list-style-image-baseurl margin margin-top
    margin-right margin-bottom margin-left padding padding-top padding-right
    padding-bottom padding-left font font-family font-style font-variant
    font-variant-caps font-weight font-size line-height text-decoration
    text-decoration-style text-decoration-line text-decoration-color
    text-decoration-thickness text-emphasis text-emphasis-style text-emphasis-color
    text-emphasis-position white-space text-align vertical-align color width height
    min-width min-height max-width max-height position overflow overflow-x overflow-y
    display visibility user-select appearance box-sizing z-index float clear text-indent
    top right bottom left cursor content border-collapse table-layout text-transform
    transform transform-origin flex flex-flow flex-direction flex-wrap justify-content
    align-items align-content align-self flex-grow flex-shrink flex-basis gap row-gap
    column-gap grid-gap grid-row-gap grid-column-gap grid-template-columns
    grid-template-rows grid-column-start grid-column-end grid-row-start grid-row-end
    grid-column grid-row justify-items justify-self caption-side order opacity
    overflow-wrap word-wrap fill stroke stroke-width fill-opacity stroke-opacity
    fill-rule counter-reset counter-increment
    """),
    ("angle units", 339, """
    deg grad rad turn
    """),
    ("global keywords", 343, """
    initial auto none
    """),
    ("gradient functions", 346, """
    linear-gradient repeating-linear-gradient radial-gradient repeating-radial-gradient
    conic-gradient repeating-conic-gradient
    """),
    ("at-rule names (without the leading at sign)", 352, """
    charset layer import media font-face supports
    """),
    ("media-query words", 358, """
    and or boolean plain range discrete integer length resolution ratio keyword
    orientation portrait landscape prefers-color-scheme light dark device-width
    device-height aspect-ratio device-aspect-ratio color-index monochrome
    """),
]


def enumerator(name):
    return "msid_" + name.replace("-", "_")


def main():
    names = []
    for title, first, text in GROUPS:
        if first != len(names):
            sys.exit(f"group {title!r} starts at {len(names)}, expected {first}")
        names.extend(text.split())
    if len(names) != 381:
        sys.exit(f"{len(names)} names, expected 381")
    enumerators = [enumerator(n) for n in names]
    if len(set(enumerators)) != len(enumerators):
        sys.exit("two names give the same enumerator")
    for n in names:
        if n != n.lower() or not all(c.isalnum() or c == "-" for c in n):
            sys.exit(f"name {n!r} is not a lower-case identifier")

    lines = [
        "// Generated by marro/base/gen_string_ids.py; do not edit.",
        "// MARRO_STRING_ID(enumerator, id, name)",
    ]
    starts = {first: title for title, first, _ in GROUPS}
    for i, (e, n) in enumerate(zip(enumerators, names)):
        if i in starts:
            lines.append(f"// {starts[i]}")
        lines.append(f'MARRO_STRING_ID({e}, {i}, "{n}")')
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "string_id_table.inc")
    with open(out, "w", encoding="ascii", newline="\n") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
