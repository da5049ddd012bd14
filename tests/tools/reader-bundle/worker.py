# Placeholder for the reader worker's script in the test bundle; the stand-in
# Pellora.Reader.exe does not run it.
