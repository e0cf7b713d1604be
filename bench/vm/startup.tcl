# Start-up: a program that only prints, to show what every row pays before its work.
puts 0
