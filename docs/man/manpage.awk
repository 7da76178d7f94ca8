# SPDX-License-Identifier: MIT
# Turns a manual page's source (NAME.1.scd) into scdoc's own syntax:
#   awk -v readme=README.md -f manpage.awk NAME.1.scd | scdoc > NAME.1
# - An option line, "*-l*, *--long*  text" (the option, two spaces, the text,
#   as --help prints it), becomes scdoc's term with the text indented below.
# - "@readme HEADING@" becomes the table under "## HEADING" in README.md, one
#   term per row (first column the term, second the text), followed by the
#   paragraphs after the table up to the next heading.
# Everything else is copied as it is. Exit status 1 when a heading is missing.

# Text to scdoc: its special characters escaped.
# (Character by character: awks differ in what a backslash in the
# replacement of gsub means.)
function Escape(s,   out, i, c) {
  out = ""
  for (i = 1; i <= length(s); i++) {
    c = substr(s, i, 1)
    if (c == "\\" || c == "*" || c == "_") out = out "\\"
    out = out c
  }
  return out
}

# Markdown inline text to scdoc: `code` in bold, its outer blanks dropped.
function Inline(s,   out, code) {
  out = ""
  while (match(s, /`[^`]*`/)) {
    out = out Escape(substr(s, 1, RSTART - 1))
    code = substr(s, RSTART + 1, RLENGTH - 2)
    gsub(/^ +/, "", code)
    gsub(/ +$/, "", code)
    out = out "*" Escape(code) "*"
    s = substr(s, RSTART + RLENGTH)
  }
  out = out Escape(s)
  sub(/^[ \t]+/, "", out)
  return out
}

function ReadmeTable(heading,   line, state, cells, row, found, pending) {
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
        print Inline(cells[1])
        print "\t" Inline(cells[2])
        continue
      }
      state = "after"
    }
    if (line ~ /^[ \t]*$/) { pending = 1; continue }
    if (pending) { print ""; pending = 0 }
    print Inline(line)
  }
  close(readme)
  if (!found) {
    print "manpage.awk: no heading \"## " heading "\" in " readme > "/dev/stderr"
    failed = 1
  }
}

/^@readme .*@$/ {
  heading = $0
  sub(/^@readme /, "", heading)
  sub(/@$/, "", heading)
  ReadmeTable(heading)
  next
}

/^\*-.*  / {
  split_at = index($0, "  ")
  print substr($0, 1, split_at - 1)
  text = substr($0, split_at + 2)
  sub(/^ +/, "", text)
  print "\t" text
  print ""
  next
}

{ print }

END { exit failed }
