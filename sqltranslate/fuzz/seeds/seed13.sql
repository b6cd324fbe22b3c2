select city, count(*), count(b) from t where active = true and x in (false, 1) group by city order by count(*) desc, city limit 2, 1
