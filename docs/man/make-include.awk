# Makes a help2man include file from a template, reading the program's --help
# output on standard input:
#   awk -v template=FILE.h2m -v readme=README.md -f make-include.awk
# - A template section "[NAME]" (with everything up to the next section) is left
#   out when --help already has a heading line "Name:": help2man turns that
#   heading into part of the page, and the two would say the same thing twice.
# - A template line "@readme HEADING@" becomes the table under "## HEADING" in
#   the README, as a .TP list (first column the tag, second the text),
#   followed by the paragraphs after the table up to the next heading.
# Everything else is copied as it is.

function Escape(s) {
  gsub(/\\/, "\\e", s)
  gsub(/-/, "\\-", s)
  return s
}

# Markdown inline text to roff: `code` in bold (its outer spaces dropped),
# backslashes as \e, hyphens as \- (an ASCII minus, as in "Error -2").
function Inline(s,   out, code) {
  out = ""
  while (match(s, /`[^`]*`/)) {
    out = out Escape(substr(s, 1, RSTART - 1))
    code = substr(s, RSTART + 1, RLENGTH - 2)
    gsub(/^ +/, "", code)
    gsub(/ +$/, "", code)
    code = Escape(code)
    out = out "\\fB" code "\\fR"
    s = substr(s, RSTART + RLENGTH)
  }
  out = out Escape(s)
  if (out ~ /^[.']/) out = "\\&" out
  return out
}

function ReadmeTable(heading,   line, state, cells, row, pending_pp, found) {
  state = "before"
  found = 0
  while ((getline line < readme) > 0) {
    if (state == "before") {
      if (line == "## " heading) { state = "heading"; found = 1 }
      continue
    }
    if (line ~ /^## /) break
    if (state == "heading") {
      if (line ~ /^\|/) state = "header"
      continue
    }
    if (state == "header") {           # the row of dashes under the header
      state = "table"
      continue
    }
    if (state == "table") {
      if (line ~ /^\|/) {
        row = line
        sub(/^\| */, "", row)
        sub(/ *\| *$/, "", row)
        split(row, cells, / +\| +/)
        print ".TP"
        print Inline(cells[1])
        print Inline(cells[2])
        continue
      }
      state = "after"
    }
    if (line ~ /^[ \t]*$/) { pending_pp = 1; continue }
    if (pending_pp) { print ".PP"; pending_pp = 0 }
    print Inline(line)
  }
  close(readme)
  if (!found) {
    print "make-include: no heading \"## " heading "\" in " readme > "/dev/stderr"
    failed = 1
  }
}

/^[A-Za-z][A-Za-z ]*:[ \t]*$/ {
  name = toupper($0)
  sub(/[ \t]*:[ \t]*$/, "", name)
  in_help[name] = 1
}

END {
  skip = 0
  while ((getline line < template) > 0) {
    if (line ~ /^\[/) {
      name = line
      sub(/^\[[<=>]?/, "", name)
      sub(/\].*$/, "", name)
      skip = (toupper(name) in in_help)
    }
    if (skip) continue
    if (line ~ /^@readme .*@$/) {
      heading = line
      sub(/^@readme /, "", heading)
      sub(/@$/, "", heading)
      ReadmeTable(heading)
      continue
    }
    print line
  }
  exit failed
}
