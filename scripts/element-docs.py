#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
"""Writes the reference pages of the velkor elements as Markdown.

Each page has the element's SECTION comment from its source file and what
the plugin itself says of the element: its metadata, pad templates and
properties (type, default, range, flags, blurb), as gst-inspect-1.0 shows
them.  The plugin is loaded by path, with the driver simulator preloaded by
the caller.

  element-docs.py PLUGIN SOURCE_DIR OUTPUT_DIR

Fails when an element of the plugin has no SECTION comment in SOURCE_DIR, no
Documentation URL, or a property has no blurb.
"""
import glob
import os
import re
import sys

import gi

gi.require_version("Gst", "1.0")
from gi.repository import GLib, GObject, Gst  # noqa: E402


def section_comments(source_dir):
    """SECTION:element-NAME comment bodies by element name, as Markdown."""
    sections = {}
    for path in sorted(glob.glob(os.path.join(source_dir, "*.c"))):
        with open(path, encoding="utf-8") as f:
            text = f.read()
        for block in re.findall(r"/\*\*\n(.*?)\*/", text, re.S):
            lines = [re.sub(r"^ ?\* ?", "", line) for line in block.splitlines()]
            if not lines or not lines[0].startswith("SECTION:element-"):
                continue
            name = lines[0][len("SECTION:element-"):].strip()
            body = [line for line in lines[1:] if not re.match(r"@(title|short_description):", line)]
            md = "\n".join(body).strip()
            md = re.sub(r"^\|\[(<!--.*?-->)?$", "```", md, flags=re.M)
            md = re.sub(r"^\]\|$", "```", md, flags=re.M)
            # #GstType:property, #GstType and %CONSTANT are gtk-doc links: plain names here.
            md = re.sub(r"#\w+:([\w-]+)", r"`\1`", md)
            md = re.sub(r"#(Gst\w+)", r"`\1`", md)
            md = re.sub(r"%(\w+)", r"\1", md)
            sections[name] = md
    return sections


def value_text(value):
    if value is None:
        return "(none)"
    if isinstance(value, GObject.GEnum) or isinstance(value, GObject.GFlags):
        return value.value_nick
    if isinstance(value, Gst.Fraction):
        return f"{int(value.num)}/{int(value.denom)}"
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, str):
        return f'"{value}"'
    if isinstance(value, (list, tuple)):
        return "<" + ", ".join(value_text(v) for v in value) + ">"
    return str(value)


def range_text(pspec):
    if hasattr(pspec, "minimum") and hasattr(pspec, "maximum"):
        return f"{value_text(pspec.minimum)} to {value_text(pspec.maximum)}"
    enum_class = getattr(pspec, "enum_class", None)
    if enum_class is not None:
        return ", ".join(v.value_nick for _, v in sorted(enum_class.__enum_values__.items()))
    return ""


def flags_text(pspec):
    flags = []
    if pspec.flags & GObject.ParamFlags.READABLE:
        flags.append("readable")
    if pspec.flags & GObject.ParamFlags.WRITABLE:
        flags.append("writable")
    if pspec.flags & Gst.PARAM_MUTABLE_READY:
        flags.append("changeable in NULL or READY")
    if pspec.flags & Gst.PARAM_MUTABLE_PLAYING:
        flags.append("changeable in any state")
    if pspec.flags & Gst.PARAM_CONTROLLABLE:
        flags.append("controllable")
    return ", ".join(flags)


def cell(text):
    return str(text).replace("|", "\\|").replace("\n", " ")


def element_page(factory, section, problems):
    name = factory.get_name()
    element = factory.create(None)
    out = [f"# {name}", "", f"**{factory.get_metadata('long-name')}** "
           f"({factory.get_metadata('klass')}): {factory.get_metadata('description')}.", ""]
    doc_uri = factory.get_metadata(Gst.ELEMENT_METADATA_DOC_URI)
    if not doc_uri:
        problems.append(f"{name} has no Documentation URL ({Gst.ELEMENT_METADATA_DOC_URI})")
    else:
        out += [f"Installed documentation: `{doc_uri}`", ""]
    out += [section, "", "## Pad templates", ""]
    for template in factory.get_static_pad_templates():
        direction = "source" if template.direction == Gst.PadDirection.SRC else "sink"
        caps = template.get_caps().to_string().replace("; ", ";\n")
        out += [f"`{template.name_template}` ({direction}, {template.presence.value_nick}):", "",
                "```", caps, "```", ""]
    out += ["## Properties", "", "| Name | Type | Default | Range | Flags | Description |",
            "|---|---|---|---|---|---|"]
    own = [p for p in element.list_properties() if p.owner_type == type(element).__gtype__]
    for pspec in own:
        blurb = pspec.blurb or ""
        if not blurb.strip():
            problems.append(f"{name}: property {pspec.name} has no blurb")
        # A new element's value is the default, for types whose GParamSpec Python cannot read.
        if pspec.flags & GObject.ParamFlags.READABLE:
            default = value_text(element.get_property(pspec.name))
        else:
            default = value_text(getattr(pspec, "default_value", None))
        out.append("| " + " | ".join(cell(c) for c in (
            f"`{pspec.name}`", pspec.value_type.name, default, range_text(pspec),
            flags_text(pspec), blurb)) + " |")
    if not own:
        out.append("| (none of its own) | | | | | |")
    return "\n".join(out) + "\n"


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    plugin_path, source_dir, output_dir = sys.argv[1:]
    Gst.init(None)
    try:
        plugin = Gst.Plugin.load_file(plugin_path)
    except GLib.Error as error:
        print(f"element-docs: {error.message}", file=sys.stderr)
        return 1
    sections = section_comments(source_dir)
    registry = Gst.Registry.get()
    factories = sorted((f for f in registry.get_feature_list_by_plugin(plugin.get_name())
                        if isinstance(f, Gst.ElementFactory)), key=lambda f: f.get_name())
    if not factories:
        print(f"element-docs: {plugin_path} has no elements", file=sys.stderr)
        return 1
    os.makedirs(output_dir, exist_ok=True)
    problems = []
    index = ["# The velkor elements", "",
             f"The plugin `{plugin.get_name()}` {plugin.get_version()}: "
             f"{plugin.get_description()}.", ""]
    for factory in factories:
        name = factory.get_name()
        if name not in sections:
            problems.append(f"{name}: no SECTION:element-{name} comment in {source_dir}")
        page = element_page(factory, sections.get(name, ""), problems)
        with open(os.path.join(output_dir, f"element-{name}.md"), "w", encoding="utf-8") as f:
            f.write(page)
        index.append(f"- [{name}](element-{name}.md): {factory.get_metadata('description')}")
    with open(os.path.join(output_dir, "elements.md"), "w", encoding="utf-8") as f:
        f.write("\n".join(index) + "\n")
    for problem in problems:
        print(f"element-docs: {problem}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
