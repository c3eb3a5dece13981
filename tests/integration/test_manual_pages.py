"""The manual pages against the programs: each command's synopsis and options in quillon(1)
are what the plugin's own help prints, and quillon-logdump(1) names its usage."""

import json
import re
import unittest

from support import ROOT, Home

DOC = ROOT / "doc"


def page_sections(text):
    """The "## <command>" sections of a page's source: {command: its text}."""
    sections = {}
    for match in re.finditer(r"^## (\S+)\n(.*?)(?=^#{1,2} |\Z)", text, re.M | re.S):
        sections[match.group(1)] = match.group(2)
    return sections


def page_synopsis(section):
    """The lines of the section's literal block."""
    block = re.search(r"^```\n(.*?)^```$", section, re.M | re.S)
    return block.group(1).splitlines() if block else []


def page_options(section):
    """The options the section describes, in its order."""
    return re.findall(r"^\*--(\w+)\*", section, re.M)


def help_synopsis(help_text):
    """The command lines of the USAGE part of a command's help."""
    usage = help_text.split("USAGE:\n", 1)[1]
    # The help ends at its options or subcommands; a command without its arguments goes on
    # to say so after it.
    usage = re.split(r"\n(?:OPTIONS:|SUB-COMMANDS:|FAILED|OK|NAME:)\n", usage)[0]
    return [line.strip() for line in usage.splitlines() if line.strip().startswith("vx qn ")]


class ManualPageTest(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        registered = self.home.run("endpoint", "https://cluster.example.com", stdin="\n\n")
        self.assertEqual(registered.returncode, 0, registered.stdout)

    def tearDown(self):
        self.home.cleanup()

    def test_every_command_has_its_synopsis_and_options(self):
        metadata = json.loads(self.home.run("SendMetadata").stdout)
        sections = page_sections((DOC / "quillon.1.scd").read_text())
        self.assertEqual(sorted(sections), sorted(c["Name"] for c in metadata["Commands"]))
        for command in metadata["Commands"]:
            name = command["Name"]
            with self.subTest(command=name):
                shown = self.home.run(name, "-h", stdin="")
                self.assertIn("USAGE:\n", shown.stdout)
                self.assertEqual(page_synopsis(sections[name]), help_synopsis(shown.stdout))
                self.assertEqual(page_options(sections[name]), [flag["Name"] for flag in command["Flags"]])

    def test_the_decoder_page_names_its_usage(self):
        usage = self.home.run("", program="quillon-logdump")
        self.assertEqual(usage.returncode, 2)
        self.assertEqual(usage.stderr, "usage: quillon-logdump FILE [OUTDIR]\n")
        page = (DOC / "quillon-logdump.1.scd").read_text()
        self.assertIn("*quillon-logdump* _FILE_ [_OUTDIR_]", page)


if __name__ == "__main__":
    unittest.main()
