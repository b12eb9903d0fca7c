# How the user's manual becomes HTML, the same for the Debian package (docs/)
# and the Windows zip and installer (app/win32/): pandoc, and the options both
# renderings share, as a list for add_custom_command's COMMAND.
find_program(VANTOREL_PANDOC pandoc)
set(VANTOREL_MANUAL_PANDOC_OPTIONS
  --quiet --standalone --toc --from=gfm --to=html5 --toc-depth=2 --metadata=lang:ja
  "--metadata=pagetitle:Vantorel ジャイロ設定 説明書")
